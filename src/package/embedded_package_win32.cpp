/*
 * Finds the package among the program's own resources and returns a view of it without copying.
 */
#include <windows.h>

#include "package/embedded_package.h"

namespace corvale {

std::span<const std::uint8_t> EmbeddedPackage() {
    HRSRC resource = FindResourceW(nullptr, MAKEINTRESOURCEW(131), L"BIN");
    if (resource == nullptr) return {};
    HGLOBAL loaded = LoadResource(nullptr, resource);
    const DWORD size = SizeofResource(nullptr, resource);
    const auto* bytes = loaded ? static_cast<const std::uint8_t*>(LockResource(loaded)) : nullptr;
    // LockResource only yields a pointer; nothing needs unlocking or freeing.
    if (bytes == nullptr) return {};
    return {bytes, size};
}

}  // namespace corvale
