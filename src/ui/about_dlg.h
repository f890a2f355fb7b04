#pragma once

#include <string>

#include "ui/dialog.h"

// The about box: the program icon, the name and version line, and the legal notice.
namespace corvale::ui {

// "<name>  Version <major>.<minor><build>": minor and build follow each other unpadded,
// so 1.0.5 reads 1.05 and 2.10.3 reads 2.103.
std::wstring FormatVersionLine(const wchar_t* name, int major, int minor, int build);

class CAboutDlg : public Dialog {
public:
    CAboutDlg();
    ~CAboutDlg() override;

protected:
    bool OnInitDialog() override;

private:
    HICON aboutIcon = nullptr;
};

}  // namespace corvale::ui
