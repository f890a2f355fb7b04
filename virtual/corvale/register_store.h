#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

#include "virtual/corvale/command_catalogue.h"

// The device's settings as the ordinary commands see them. A Write stores its argument and
// payload; its Read twin returns them: in the reply's argument byte when the Read's reply has
// no payload, else as the payload. A register is found by the code, by the argument when the
// Read sends one, and by the first request payload byte when the Read sends one (the Read of
// a Write whose payload starts with an index sends that index).
namespace corvale::virt {

class RegisterStore {
public:
    struct Value {
        std::uint8_t argument = 0;
        std::vector<std::uint8_t> payload;
    };

    // Stores a well-formed Write of a code that has a Read twin.
    void Write(const CommandEntry& write, std::uint8_t argument, const std::vector<std::uint8_t>& payload);
    // What the Read twin returns; a default value (argument 0, payload of zeros that repeats
    // the index byte) until a Write stored one.
    Value Read(const CommandEntry& read, std::uint8_t argument, const std::vector<std::uint8_t>& payload) const;

private:
    using Key = std::tuple<std::uint16_t, std::uint8_t, int>;
    static Key KeyOf(const CommandEntry& read, std::uint8_t argument, const std::vector<std::uint8_t>& payload);

    std::map<Key, Value> values_;
};

// Memory behind the block write and read codes, addressed by the 32-bit number A; each code
// has its own memory. Bytes never written read as 0xFF, like erased flash.
class BlockMemory {
public:
    void Write(std::uint16_t code, std::uint32_t address, const std::uint8_t* data, std::size_t length);
    std::vector<std::uint8_t> Read(std::uint16_t code, std::uint32_t address, std::size_t length) const;

private:
    static constexpr std::uint32_t kPageSize = 4096;
    using Page = std::array<std::uint8_t, kPageSize>;
    std::map<std::pair<std::uint16_t, std::uint32_t>, Page> pages_;
};

}  // namespace corvale::virt
