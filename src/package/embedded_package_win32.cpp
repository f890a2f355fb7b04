#include <windows.h>

#include <new>

#include "package/embedded_package.h"

namespace corvale {

bool LoadEmbeddedPackage(std::vector<std::uint8_t>& out) {
    out.clear();
    HRSRC resource = FindResourceW(nullptr, MAKEINTRESOURCEW(131), L"BIN");
    if (resource == nullptr) return false;
    HGLOBAL loaded = LoadResource(nullptr, resource);
    const DWORD size = SizeofResource(nullptr, resource);
    const auto* bytes = loaded ? static_cast<const std::uint8_t*>(LockResource(loaded)) : nullptr;
    if (bytes == nullptr || size == 0) return false;
    // Resource memory is read-only; the package reader needs to write.
    try {
        out.assign(bytes, bytes + size);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

}  // namespace corvale
