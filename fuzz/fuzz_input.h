#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/scripted_hid.h"

// Reading a fuzz input front to back; whatever is missing reads as zeros.
namespace corvale::fuzz {

class InputReader {
public:
    InputReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    std::uint16_t Le16() {
        const std::uint8_t low = Byte();
        return static_cast<std::uint16_t>(low | (Byte() << 8));
    }
    // One report of 64 bytes, zero-padded where the input ends.
    Report NextReport() {
        Report report{};
        for (std::uint8_t& b : report) b = Byte();
        return report;
    }
    // Up to `count` reports of 64 bytes; the last one zero-padded.
    std::vector<Report> Reports(std::size_t count) {
        std::vector<Report> reports;
        while (reports.size() < count && pos_ < size_) reports.push_back(NextReport());
        return reports;
    }
    bool Empty() const { return pos_ >= size_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

}  // namespace corvale::fuzz
