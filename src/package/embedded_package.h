#pragma once

#include <cstdint>
#include <vector>

namespace corvale {

// A writable copy of the firmware package built into the program (resource "BIN" 131 of the
// program's own module on Windows, linked-in bytes elsewhere). False when it is missing,
// empty, or cannot be copied; `out` is then left empty.
bool LoadEmbeddedPackage(std::vector<std::uint8_t>& out);

}  // namespace corvale
