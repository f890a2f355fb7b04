/*
 * Drives another process's dialogs from outside and observes them through window handles,
 * messages, synthetic input and screen pixels. A caller starts the process, passes its id to the
 * dialog search, and hands the window found to the helpers that read, click or type. Reads go
 * through messages with a time limit, so a hung target gives an empty or false result instead of
 * blocking the caller. Whatever settles late, such as a dialog, the foreground switch, painting or
 * a screenshot file, is polled through one shared wait loop. Font checks draw reference text into
 * a bitmap and compare its red pixels with those on the screen.
 */
#include "gui_probe.h"

#include <commctrl.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

namespace corvale::uitest {

namespace {

// The message box's text is the static control with this id.
constexpr int kMessageBoxTextId = 0xFFFF;

// Gives the control id by which MatchWindow recognises a dialog. The ids must stay distinct
// between kinds, because the window class is the same for all of them and the title is not looked
// at.
int MarkerControl(DialogKind kind) {
    switch (kind) {
    case DialogKind::Agreement: return 1001;
    case DialogKind::Main: return 1005;
    case DialogKind::Progress: return 1007;
    case DialogKind::About: return 1008;
    case DialogKind::MessageBox: return kMessageBoxTextId;
    }
    return 0;
}

struct Search {
    DWORD pid;
    int marker;
    HWND found;
};

// Called by EnumWindows for each top-level window: TRUE moves on to the next one, FALSE ends the
// search with the match stored in the Search that `context` points to.
BOOL CALLBACK MatchWindow(HWND window, LPARAM context) {
    auto* search = reinterpret_cast<Search*>(context);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid != search->pid || !IsWindowVisible(window)) return TRUE;
    wchar_t className[16] = {};
    GetClassNameW(window, className, 16);
    // "#32770" is the window class the system gives to dialogs and message boxes. A longer class
    // name is cut to 15 characters by the buffer, which still cannot make it equal to this one.
    if (lstrcmpW(className, L"#32770") != 0) return TRUE;
    if (GetDlgItem(window, search->marker) == nullptr) return TRUE;
    search->found = window;
    return FALSE;
}

}  // namespace

Program::~Program() {
    // A null process handle means that nothing was started or that Start failed, so there is
    // nothing to end or close.
    if (info_.hProcess == nullptr) return;
    if (Running()) {
        TerminateProcess(info_.hProcess, 99);
        // Termination is only requested by the call above; waiting up to 5 s lets the process
        // really go before its handles are closed.
        WaitForSingleObject(info_.hProcess, 5000);
    }
    CloseHandle(info_.hThread);
    CloseHandle(info_.hProcess);
}

bool Program::Start(const std::wstring& exePath) {
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    // The quotes keep a path with spaces together as the first argument. The string is a local,
    // writable one because CreateProcessW may modify the command line buffer.
    std::wstring commandLine = L"\"" + exePath + L"\"";
    if (!CreateProcessW(exePath.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &info_)) {
        // Clearing the structure keeps hProcess null, which Running, WaitForExit and the
        // destructor take as "not started".
        info_ = {};
        return false;
    }
    // Gives the program up to 10 s to get through its start-up and wait for input. The result is
    // ignored: true from Start means that the process was created, not that a dialog is showing,
    // which is what WaitForDialog is for.
    WaitForInputIdle(info_.hProcess, 10000);
    return true;
}

bool Program::Running() const {
    // A wait of 0 ms only polls: the process handle becomes signalled at exit, so a timeout means
    // that it is still running.
    return info_.hProcess != nullptr && WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT;
}

bool Program::WaitForExit(std::chrono::milliseconds timeout, DWORD& exitCode) {
    if (info_.hProcess == nullptr) return false;
    if (WaitForSingleObject(info_.hProcess, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0)
        return false;
    return GetExitCodeProcess(info_.hProcess, &exitCode) != 0;
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // The condition is tested before the clock, so it runs at least once even with a zero
        // timeout, and once more after the last sleep. With 50 ms and a quick condition, the tests
        // fall at about 0, 20, 40 and 60 ms, and the last one can still succeed. Time spent inside
        // the condition is not cut short.
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
}

HWND FindDialog(DWORD pid, DialogKind kind) {
    Search search{pid, MarkerControl(kind), nullptr};
    // The return value is of no use here: EnumWindows also returns FALSE when MatchWindow stops it
    // at a match. A null `found` is what tells that there was none.
    EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND WaitForDialog(DWORD pid, DialogKind kind, std::chrono::milliseconds timeout) {
    HWND found = nullptr;
    // `found` is overwritten at each poll, so after a timeout it holds the null of the last
    // search.
    WaitUntil([&] { return (found = FindDialog(pid, kind)) != nullptr; }, timeout);
    return found;
}

std::wstring Text(HWND window) {
    if (window == nullptr) return {};
    wchar_t buffer[1024] = {};
    DWORD_PTR copied = 0;
    // WM_GETTEXT is sent directly because GetWindowTextW does not fetch the text of a control in
    // another process. The system carries the buffer across for this message. The 1024 includes
    // the terminating nul, so longer text is cut to 1023 characters.
    if (!SendMessageTimeoutW(window, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(buffer),
                             SMTO_NORMAL, kAnswerTimeoutMs, &copied)) {
        return {};
    }
    return std::wstring(buffer, copied);
}

std::wstring ItemText(HWND dialog, int id) { return Text(GetDlgItem(dialog, id)); }

bool ItemEnabled(HWND dialog, int id) {
    HWND item = GetDlgItem(dialog, id);
    return item != nullptr && IsWindowEnabled(item);
}

bool ItemVisible(HWND dialog, int id) {
    HWND item = GetDlgItem(dialog, id);
    return item != nullptr && IsWindowVisible(item);
}

bool ItemChecked(HWND dialog, int id) {
    DWORD_PTR state = 0;
    HWND item = GetDlgItem(dialog, id);
    // Only BST_CHECKED counts: a missing control, no answer in time and the indeterminate state
    // all give false.
    return item != nullptr &&
           SendMessageTimeoutW(item, BM_GETCHECK, 0, 0, SMTO_NORMAL, kAnswerTimeoutMs, &state) &&
           state == BST_CHECKED;
}

HWND FocusOf(HWND window) {
    GUITHREADINFO info{};
    // GetGUIThreadInfo fails unless the size is filled in beforehand.
    info.cbSize = sizeof(info);
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info)) return nullptr;
    return info.hwndFocus;
}

void Click(HWND dialog, int id) {
    HWND item = GetDlgItem(dialog, id);
    if (item != nullptr) PostMessageW(item, BM_CLICK, 0, 0);
}

void PressKey(HWND target, WPARAM virtualKey) {
    const UINT scan = MapVirtualKeyW(static_cast<UINT>(virtualKey), MAPVK_VK_TO_VSC);
    // The low word is the repeat count 1, and the scan code starts at bit 16. Tab, with scan code
    // 0x0F, gives 0x000F0001 here; the key-up adds bit 30 (key was down) and bit 31 (key is being
    // released), giving 0xC00F0001.
    PostMessageW(target, WM_KEYDOWN, virtualKey, 1 | (static_cast<LPARAM>(scan) << 16));
    PostMessageW(target, WM_KEYUP, virtualKey,
                 1 | (static_cast<LPARAM>(scan) << 16) | (1LL << 30) | (1LL << 31));
}

namespace {

INPUT KeyEvent(WORD virtualKey, bool up) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = virtualKey;
    input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(virtualKey, MAPVK_VK_TO_VSC));
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    return input;
}

}  // namespace

bool TypeKey(HWND window, WORD virtualKey, WORD modifier) {
    HWND root = GetAncestor(window, GA_ROOT);
    if (root == nullptr) return false;
    if (GetForegroundWindow() != root) SetForegroundWindow(root);
    // SetForegroundWindow can be refused or take effect late, and SendInput goes to whatever is in
    // the foreground. Without this wait the keys could land in another window.
    if (!WaitUntil([&] { return GetForegroundWindow() == root; }, 5s)) return false;
    std::vector<INPUT> inputs;
    // The modifier goes down first and up last, so it encloses the key: Shift+Tab becomes Shift
    // down, Tab down, Tab up, Shift up. Sending all events in one SendInput call keeps other input
    // from slipping in between them.
    if (modifier != 0) inputs.push_back(KeyEvent(modifier, false));
    inputs.push_back(KeyEvent(virtualKey, false));
    inputs.push_back(KeyEvent(virtualKey, true));
    if (modifier != 0) inputs.push_back(KeyEvent(modifier, true));
    const UINT count = static_cast<UINT>(inputs.size());
    return SendInput(count, inputs.data(), sizeof(INPUT)) == count;
}

namespace {

// The limits leave some room around pure red: (200, 80, 80) still counts, while a pale smoothed
// edge such as (255, 128, 128) and a grey background do not.
bool IsRed(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return r >= 200 && g <= 80 && b <= 80; }

// Red pixels of a width × height picture that `draw` paints into a memory DC.
template <typename Draw>
int CountRed(int width, int height, Draw draw) {
    if (width <= 0 || height <= 0) return 0;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    // A negative height makes the rows run from the top down, so the first pixel in memory is the
    // top left one.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    // At 32 bits a pixel the rows need no padding, so one index can run through width × height
    // pixels. The bytes of each are blue, green, red and an unused one, hence offset 2 for red in
    // the loop below.
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    int red = 0;
    if (bitmap != nullptr) {
        HGDIOBJ old = SelectObject(memory, bitmap);
        draw(memory, screen);
        // GDI may batch drawing calls; they must be finished before the bitmap's memory is read
        // directly.
        GdiFlush();
        const auto* pixels = static_cast<const std::uint8_t*>(bits);
        for (int i = 0; i < width * height; ++i) {
            if (IsRed(pixels[4 * i + 2], pixels[4 * i + 1], pixels[4 * i])) ++red;
        }
        // A bitmap must not be deleted while selected into a DC. Deleting it also frees the memory
        // behind `bits`, so the counting has to come first.
        SelectObject(memory, old);
        DeleteObject(bitmap);
    }
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return red;
}

// The 9-point dialog font at `weight` and `dpi` (0: this program's own).
HFONT DialogFont(HDC screen, int weight, int dpi = 0) {
    LOGFONTW logFont{};
    // A point is 1/72 inch, and a negative height asks for the character height without internal
    // leading: 9 points at 96 dpi give -12, at 144 dpi -18.
    logFont.lfHeight = -MulDiv(9, dpi != 0 ? dpi : GetDeviceCaps(screen, LOGPIXELSY), 72);
    logFont.lfWeight = weight;
    lstrcpyW(logFont.lfFaceName, L"MS Shell Dlg");
    return CreateFontIndirectW(&logFont);
}

// Red pixels of `text` drawn as a left-aligned static control draws it, in the dialog font at
// `weight` and `dpi`.
int RedPixelsOfText(const std::wstring& text, const RECT& client, int weight, int dpi) {
    return CountRed(client.right, client.bottom, [&](HDC dc, HDC screen) {
        HFONT font = DialogFont(screen, weight, dpi);
        HGDIOBJ old = SelectObject(dc, font);
        RECT area = client;
        FillRect(dc, &area, GetSysColorBrush(COLOR_3DFACE));
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, RGB(255, 0, 0));
        DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &area,
                  DT_LEFT | DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX);
        SelectObject(dc, old);
        DeleteObject(font);
    });
}

}  // namespace

int RedPixelCount(HWND window) {
    RECT rect{};
    if (window == nullptr || !GetWindowRect(window, &rect)) return 0;
    return CountRed(rect.right - rect.left, rect.bottom - rect.top, [&](HDC dc, HDC screen) {
        // Copies from the screen rather than from the window, so anything lying over the window is
        // counted as well.
        BitBlt(dc, 0, 0, rect.right - rect.left, rect.bottom - rect.top, screen, rect.left,
               rect.top, SRCCOPY);
    });
}

bool TextFitsWidth(HWND control, int dpi, int margin) {
    RECT client{};
    if (control == nullptr || !GetClientRect(control, &client)) return false;
    std::wstring text = Text(control);
    text.erase(std::remove(text.begin(), text.end(), L'&'), text.end());  // mnemonic marks
    HDC screen = GetDC(nullptr);
    HFONT font = DialogFont(screen, FW_NORMAL, dpi);
    HGDIOBJ old = SelectObject(screen, font);
    SIZE extent{};
    const bool measured =
        GetTextExtentPoint32W(screen, text.c_str(), static_cast<int>(text.size()), &extent) != 0;
    SelectObject(screen, old);
    DeleteObject(font);
    ReleaseDC(nullptr, screen);
    // A client rectangle starts at 0, so `right` is its width: a control 120 pixels wide with a
    // margin of 20 holds text up to 100 pixels.
    return measured && extent.cx <= client.right - margin;
}

namespace {

// Whether the red pixels of `control` on the screen come nearer, within 2 s, to `expected`
// than to `other`, counted as RedPixelsOfText counts them; false when the two cannot be told
// apart.
bool RedTextNearer(HWND control, int expected, int other) {
    // On a loaded machine the control may still be painting when it is first looked at.
    return expected != other && WaitUntil([&] {
               const int onScreen = RedPixelCount(control);
               return std::abs(onScreen - expected) < std::abs(onScreen - other);
           }, 2s);
}

}  // namespace

bool RedTextIsBold(HWND control) {
    RECT client{};
    if (control == nullptr || !GetClientRect(control, &client)) return false;
    const std::wstring text = Text(control);
    const int normal = RedPixelsOfText(text, client, FW_NORMAL, 0);
    const int bold = RedPixelsOfText(text, client, FW_BOLD, 0);
    // Unless bold yields more red than normal here, the weights cannot be distinguished by
    // counting, and the screen is not consulted.
    return bold > normal && RedTextNearer(control, bold, normal);
}

bool RedTextIsAtDpi(HWND control, int dpi, int otherDpi) {
    RECT client{};
    if (control == nullptr || !GetClientRect(control, &client)) return false;
    const std::wstring text = Text(control);
    return RedTextNearer(control, RedPixelsOfText(text, client, FW_BOLD, dpi),
                         RedPixelsOfText(text, client, FW_BOLD, otherDpi));
}

bool SendDpiChange(HWND window, UINT dpi, const RECT& suggested) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_WRITE, FALSE, pid);
    if (process == nullptr) return false;
    void* rect = VirtualAllocEx(process, nullptr, sizeof(suggested), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    DWORD_PTR result = 0;
    bool answered = false;
    if (rect != nullptr && WriteProcessMemory(process, rect, &suggested, sizeof(suggested), nullptr)) {
        // The address passed is one in the target's memory, as a pointer into this process would
        // mean nothing there. WPARAM carries the horizontal and the vertical dpi, here the same.
        answered = SendMessageTimeoutW(window, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(rect),
                                       SMTO_NORMAL, kAnswerTimeoutMs, &result) != 0;
    }
    // A program that has not answered may still read the rectangle.
    if (rect != nullptr && answered) VirtualFreeEx(process, rect, 0, MEM_RELEASE);
    CloseHandle(process);
    return answered;
}

bool Screenshot(const std::wstring& unixPath) {
    // ImageMagick's import reads the X display the program is drawn on; Wine starts Unix
    // programs like Windows ones. Wine sees the Unix root as drive Z:.
    const std::wstring windowsPath = L"Z:" + unixPath;
    // A file left from an earlier run would already have a settled size and be taken for the new
    // picture.
    DeleteFileW(windowsPath.c_str());
    std::wstring commandLine = L"/usr/bin/import -window root \"" + unixPath + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(L"/usr/bin/import", commandLine.data(), nullptr, nullptr, FALSE, 0,
                        nullptr, nullptr, &startup, &info)) {
        return false;
    }
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    // The handle of a Unix process does not follow it: the finished file is the sign that
    // the screen was read. It is written at the end, so its size settles once complete.
    LONGLONG lastSize = -1;
    return WaitUntil([&] {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        if (!GetFileAttributesExW(windowsPath.c_str(), GetFileExInfoStandard, &data)) return false;
        const LONGLONG size = (static_cast<LONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        // Two successive polls must see the same size above zero. Starting from -1, sizes of 0,
        // 40000 and 40000 succeed at the third look; an empty file never does.
        const bool settled = size > 0 && size == lastSize;
        lastSize = size;
        return settled;
    }, 15s);
}

bool TextTable::Open(const std::wstring& exePath) {
    // Loaded as data, the program's code is not run; only its resources become readable.
    module_ = LoadLibraryExW(exePath.c_str(), nullptr,
                             LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    return module_ != nullptr;
}

TextTable::~TextTable() {
    if (module_ != nullptr) FreeLibrary(module_);
}

std::wstring TextTable::Get(int number) const {
    const wchar_t* text = nullptr;
    // With a buffer length of 0, LoadStringW stores a pointer to the resource itself in `text` and
    // returns its length. That text need not end in a nul, so the length is needed to copy it, and
    // the copy outlives the module. A number without a string gives length 0 and thus an empty
    // result.
    const int length = LoadStringW(module_, static_cast<UINT>(number),
                                   reinterpret_cast<LPWSTR>(&text), 0);
    return length > 0 ? std::wstring(text, static_cast<std::size_t>(length)) : std::wstring();
}

}  // namespace corvale::uitest
