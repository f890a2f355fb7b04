#pragma once

#include <cstdint>
#include <span>

namespace corvale {

// The firmware package built into the program (resource "BIN" 131 of the program's own
// module on Windows, linked-in bytes elsewhere), where it lies: read-only, valid as long as
// the program runs. Empty when it is missing. Whoever must write to it makes the one copy.
std::span<const std::uint8_t> EmbeddedPackage();

}  // namespace corvale
