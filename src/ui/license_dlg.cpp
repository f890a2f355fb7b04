#include "ui/license_dlg.h"

#include <richedit.h>

#include <cstring>
#include <string>

#include "texts/language.h"
#include "texts/text_ids.h"
#include "texts/texts.h"
#include "ui/dpi_scaling.h"
#include "ui/resource_ids.h"

namespace corvale::ui {

namespace {

// The agreement text of the current language: plain UTF-16LE with a byte-order mark, empty
// when the resource is missing or malformed.
std::wstring AgreementText() {
    HINSTANCE module = ProgramInstance();
    HRSRC info = FindResourceW(module, MAKEINTRESOURCEW(IDR_AGREEMENT + LanguageOffset(CurrentLanguage())),
                               MAKEINTRESOURCEW(RES_TYPE_AGREEMENT));
    if (info == nullptr) return {};
    HGLOBAL loaded = LoadResource(module, info);
    DWORD size = SizeofResource(module, info);
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    if (bytes == nullptr || size < 2) return {};
    // Characters after the 2-byte mark; an odd trailing byte is not a character.
    std::wstring text((size - 2) / 2, L'\0');
    // The size in bytes decides the length: a resource of 11 bytes gives (11 - 2) / 2 = 4
    // characters, and 8 bytes are copied.
    std::memcpy(text.data(), static_cast<const char*>(bytes) + 2, text.size() * sizeof(wchar_t));
    return text;
}

}  // namespace

CLicenseDlg::CLicenseDlg() : Dialog(IDD_LICENSE) {}

bool CLicenseDlg::OnInitDialog() {
    // Without an owner the dialog would open in the screen's corner.
    CentreOnScreen(hwnd());
    SetWindowTextW(hwnd(), LoadText(text::kLicenseCaption).c_str());
    SendMessageW(Item(IDC_DECLINE), BM_SETCHECK, BST_CHECKED, 0);
    // BM_SETCHECK sends no BN_CLICKED, so OnCommand does not run for the preset choice and OK has
    // to be disabled here.
    EnableItem(IDOK, false);
    if (Item(IDC_AGREEMENT_TEXT) != nullptr) LoadAgreementText();
    SetItemText(IDC_ACCEPT, LoadText(text::kAcceptTerms).c_str());
    SetItemText(IDC_DECLINE, LoadText(text::kDeclineTerms).c_str());
    SetItemText(IDOK, LoadText(text::kOk).c_str());
    SetItemText(IDCANCEL, LoadText(text::kCancel).c_str());
    return true;
}

void CLicenseDlg::LoadAgreementText() {
    std::wstring text = AgreementText();
    if (text.empty()) return;
    HWND edit = Item(IDC_AGREEMENT_TEXT);
    CHARRANGE start{0, 0};
    SendMessageW(edit, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&start));
    SETTEXTEX how{ST_DEFAULT, 1200};
    SendMessageW(edit, EM_SETTEXTEX, reinterpret_cast<WPARAM>(&how),
                 reinterpret_cast<LPARAM>(text.c_str()));

    CHARFORMATW format{};
    format.cbSize = sizeof(format);
    SendMessageW(edit, EM_GETCHARFORMAT, SCF_DEFAULT, reinterpret_cast<LPARAM>(&format));
    format.dwMask |= CFM_SIZE | CFM_FACE;
    format.yHeight = 220;
    lstrcpynW(format.szFaceName, L"MS Shell Dlg", LF_FACESIZE);
    SendMessageW(edit, EM_SETCHARFORMAT, SCF_DEFAULT, reinterpret_cast<LPARAM>(&format));
    SendMessageW(edit, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&start));
    ZoomAgreementText();
}

void CLicenseDlg::ZoomAgreementText() {
    HWND edit = Item(IDC_AGREEMENT_TEXT);
    if (edit == nullptr) return;
    // The control turns the text's points into pixels at the system's DPI, not the monitor's;
    // 0 / 0 is no zoom.
    const UINT system = SystemDpi();
    const bool zoomed = Dpi() != system;
    SendMessageW(edit, EM_SETZOOM, zoomed ? Dpi() : 0, zoomed ? system : 0);
}

void CLicenseDlg::OnDpiChanged() { ZoomAgreementText(); }

bool CLicenseDlg::OnCommand(int id, int code, HWND control) {
    if (code == BN_CLICKED && (id == IDC_ACCEPT || id == IDC_DECLINE)) {
        // Runs at each click, so going back to "decline" disables OK again.
        EnableItem(IDOK, id == IDC_ACCEPT);
        return true;
    }
    return Dialog::OnCommand(id, code, control);
}

}  // namespace corvale::ui
