/*
 * Reads the running executable's version resource through the functions VersionDll hands out, and
 * keeps the result for later calls. ReadVersionInfo runs once, on the first call of
 * ProgramVersionInfo, so a failed read is not tried again. The product name and the numbers are
 * looked up separately, so one can be filled while the other stays empty.
 */
#include "ui/program_version.h"

#include <windows.h>

#include <new>
#include <vector>

#include "ui/version_dll_win32.h"

namespace corvale::ui {

namespace {

ProgramVersion ReadVersionInfo() {
    ProgramVersion programVersion;
    const VersionLibrary* version = VersionDll();
    if (version == nullptr) return programVersion;
    wchar_t path[260];
    if (GetModuleFileNameW(nullptr, path, 260) == 0) return programVersion;
    DWORD ignored = 0;
    DWORD size = version->getFileVersionInfoSize(path, &ignored);
    if (size == 0) return programVersion;
    std::vector<BYTE> block;
    try {
        block.resize(2 * (static_cast<size_t>(size) + 1));
    } catch (const std::bad_alloc&) {
        return programVersion;
    }
    if (!version->getFileVersionInfo(path, 0, size, block.data())) return programVersion;

    struct Translation {
        WORD language;
        WORD codePage;
    };
    // VerQueryValueW points value into block, so what is needed is copied out before block goes
    // away.
    void* value = nullptr;
    UINT valueLength = 0;
    if (version->verQueryValue(block.data(), L"\\VarFileInfo\\Translation", &value, &valueLength) == 1 &&
        valueLength >= sizeof(Translation)) {
        const auto* translation = static_cast<const Translation*>(value);
        wchar_t query[64];
        // Takes the first translation listed: language 0x0409 with code page 0x04b0 gives
        // \StringFileInfo\040904b0\ProductName.
        wsprintfW(query, L"\\StringFileInfo\\%04x%04x\\ProductName", translation->language,
                  translation->codePage);
        if (version->verQueryValue(block.data(), query, &value, &valueLength) == 1 && valueLength > 0) {
            // Cuts a long name to 64 characters and ends it with a null.
            lstrcpynW(programVersion.productName, static_cast<const wchar_t*>(value),
                      sizeof(programVersion.productName) / sizeof(wchar_t));
        }
    }
    if (version->verQueryValue(block.data(), L"\\", &value, &valueLength) == 1 &&
        valueLength >= sizeof(VS_FIXEDFILEINFO)) {
        const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
        // Each DWORD packs two 16-bit numbers: 0x00020005 gives major 2 and minor 5.
        programVersion.versionMajor = HIWORD(fixed->dwProductVersionMS);
        programVersion.versionMinor = LOWORD(fixed->dwProductVersionMS);
        programVersion.versionBuild = HIWORD(fixed->dwProductVersionLS);
    }
    return programVersion;
}

}  // namespace

const ProgramVersion& ProgramVersionInfo() {
    static const ProgramVersion version = ReadVersionInfo();
    return version;
}

}  // namespace corvale::ui
