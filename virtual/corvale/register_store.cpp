/*
 * Keeps what Writes stored so that later Reads can answer from it, either as whole register values
 * under a key or as block bytes in sparse pages. Write and Read of a register both build the key
 * from the Read twin's catalogue entry, which is what lets a stored value be found again. Nothing
 * here locks, so callers must serialise access.
 */
#include "virtual/corvale/register_store.h"

namespace corvale::virt {

RegisterStore::Key RegisterStore::KeyOf(const CommandEntry& read, std::uint8_t argument,
                                        const std::vector<std::uint8_t>& payload) {
    // The Write's argument must not enter the key when the Read sends none, or the Read could not
    // find the value. An index of -1 marks a register without one, as no payload byte can equal
    // it.
    const std::uint8_t keyArgument = read.sendsArgument ? argument : 0;
    const int index = read.requestLength == 1 && !payload.empty() ? payload[0] : -1;
    return {read.code, keyArgument, index};
}

void RegisterStore::Write(const CommandEntry& write, std::uint8_t argument, const std::vector<std::uint8_t>& payload) {
    const CommandEntry* read = FindCommand(kRead, write.code);
    if (!read) return;
    values_[KeyOf(*read, argument, payload)] = Value{argument, payload};
}

RegisterStore::Value RegisterStore::Read(const CommandEntry& read, std::uint8_t argument,
                                         const std::vector<std::uint8_t>& payload) const {
    Value value;
    const auto it = values_.find(KeyOf(read, argument, payload));
    if (it != values_.end()) value = it->second;
    // Fits the stored payload to the reply: 3 stored bytes gain two zeros for a 5-byte reply, and
    // a longer payload is cut.
    value.payload.resize(read.replyLength, 0);
    if (it == values_.end() && read.requestLength == 1 && !payload.empty() && !value.payload.empty()) {
        value.payload[0] = payload[0];
    }
    return value;
}

void BlockMemory::Write(std::uint16_t code, std::uint32_t address, const std::uint8_t* data, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint32_t at = address + static_cast<std::uint32_t>(i);  // wraps like a 32-bit address
        // Address 0x1005 lands in page 1 at offset 5. An existing page is left as it is; only a
        // new one gets the 0xFF fill.
        auto [it, created] = pages_.try_emplace({code, at / kPageSize});
        if (created) it->second.fill(0xFF);
        it->second[at % kPageSize] = data[i];
    }
}

std::vector<std::uint8_t> BlockMemory::Read(std::uint16_t code, std::uint32_t address, std::size_t length) const {
    std::vector<std::uint8_t> data(length, 0xFF);
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint32_t at = address + static_cast<std::uint32_t>(i);
        const auto it = pages_.find({code, at / kPageSize});
        if (it != pages_.end()) data[i] = it->second[at % kPageSize];
    }
    return data;
}

}  // namespace corvale::virt
