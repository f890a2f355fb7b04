#pragma once

// The program's own version information, for the about box.
namespace corvale::ui {

struct ProgramVersion {
    wchar_t productName[65] = {};
    int versionMajor = 0;
    int versionMinor = 0;
    int versionBuild = 0;
};

// Values of the program's version resource, read on the first call; empty and 0 when it
// cannot be read.
const ProgramVersion& ProgramVersionInfo();

}  // namespace corvale::ui
