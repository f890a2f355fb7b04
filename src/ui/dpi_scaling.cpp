#include "ui/dpi_scaling.h"

namespace corvale::ui {

namespace {

// Looked up at run time: the program also runs on Windows versions without them.
template <typename Function>
Function User32Function(const char* name) {
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    if (user32 == nullptr) return nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(user32, name)));
}

LONG Scale(LONG value, UINT fromDpi, UINT toDpi) {
    return MulDiv(value, static_cast<int>(toDpi), static_cast<int>(fromDpi));
}

}  // namespace

UINT SystemDpi() {
    HDC screen = GetDC(nullptr);
    const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSY) : 0;
    if (screen != nullptr) ReleaseDC(nullptr, screen);
    return dpi > 0 ? static_cast<UINT>(dpi) : USER_DEFAULT_SCREEN_DPI;
}

UINT WindowDpi(HWND window) {
    using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
    static const auto getDpiForWindow = User32Function<GetDpiForWindowFunction>("GetDpiForWindow");
    if (getDpiForWindow != nullptr) {
        if (const UINT dpi = getDpiForWindow(window); dpi != 0) return dpi;
    }
    return SystemDpi();
}

void LeaveDpiChangesToDialog(HWND dialog) {
    using SetBehaviourFunction =
        BOOL(WINAPI*)(HWND, DIALOG_DPI_CHANGE_BEHAVIORS, DIALOG_DPI_CHANGE_BEHAVIORS);
    static const auto setBehaviour = User32Function<SetBehaviourFunction>("SetDialogDpiChangeBehavior");
    if (setBehaviour != nullptr) setBehaviour(dialog, DDC_DISABLE_ALL, DDC_DISABLE_ALL);
}

void ScaleControls(HWND dialog, UINT fromDpi, UINT toDpi) {
    if (fromDpi == 0 || fromDpi == toDpi) return;
    for (HWND control = GetWindow(dialog, GW_CHILD); control != nullptr;
         control = GetWindow(control, GW_HWNDNEXT)) {
        RECT place{};
        GetWindowRect(control, &place);
        MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&place), 2);
        // Edges, not sizes, are scaled: controls that touch or line up still do.
        const LONG left = Scale(place.left, fromDpi, toDpi), top = Scale(place.top, fromDpi, toDpi);
        const LONG right = Scale(place.right, fromDpi, toDpi), bottom = Scale(place.bottom, fromDpi, toDpi);
        SetWindowPos(control, nullptr, left, top, right - left, bottom - top,
                     SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW);
    }
}

HFONT CreateFontForDpi(HFONT font, UINT fromDpi, UINT toDpi) {
    if (font == nullptr || fromDpi == 0) return nullptr;
    LOGFONTW description{};
    if (GetObjectW(font, sizeof(description), &description) != sizeof(description)) return nullptr;
    description.lfHeight = Scale(description.lfHeight, fromDpi, toDpi);
    description.lfWidth = Scale(description.lfWidth, fromDpi, toDpi);
    return CreateFontIndirectW(&description);
}

}  // namespace corvale::ui
