#include "ui/about_dlg.h"

#include <cwchar>

#include "texts/text_ids.h"
#include "texts/texts.h"
#include "ui/program_version.h"
#include "ui/resource_ids.h"

namespace corvale::ui {

std::wstring FormatVersionLine(const wchar_t* name, int major, int minor, int build) {
    wchar_t line[160];
    std::swprintf(line, sizeof(line) / sizeof(line[0]), L"%ls  Version %d.%d%d", name, major,
                  minor, build);
    return line;
}

CAboutDlg::CAboutDlg() : Dialog(IDD_ABOUT) {}

// Each opening loads its own copy of the icon; it goes with the box.
CAboutDlg::~CAboutDlg() {
    if (aboutIcon != nullptr) DestroyIcon(aboutIcon);
}

bool CAboutDlg::OnInitDialog() {
    // Over the window whose menu opened it, not at the owner's corner.
    CentreOver(hwnd(), GetWindow(hwnd(), GW_OWNER));
    aboutIcon = static_cast<HICON>(LoadImageW(ProgramInstance(), MAKEINTRESOURCEW(IDR_APP_ICON),
                                              IMAGE_ICON, 48, 48, LR_DEFAULTCOLOR));
    if (HWND icon = Item(IDC_ABOUT_ICON)) {
        SendMessageW(icon, STM_SETICON, reinterpret_cast<WPARAM>(aboutIcon), 0);
    }
    SetWindowTextW(hwnd(), LoadText(text::kAboutCaption).c_str());
    SetItemText(IDOK, LoadText(text::kOk).c_str());
    const ProgramVersion& version = ProgramVersionInfo();
    SetItemText(IDC_VERSION_LINE, FormatVersionLine(version.productName, version.versionMajor,
                                                    version.versionMinor, version.versionBuild)
                                      .c_str());
    return true;
}

}  // namespace corvale::ui
