#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Puts requests together from the host's 0x80 / 0x81 / 0x82 reports. The header's length
// field (bytes 6-7 of the first report) says how many reports must follow; every report that
// does not fit that count is a protocol violation and drops the request.
namespace corvale::virt {

class RequestAssembler {
public:
    struct Outcome {
        std::optional<std::vector<std::uint8_t>> request;  // a complete request, header included
        std::vector<std::string> violations;
    };

    // One output report: 64 bytes, type in byte 0.
    Outcome Add(const std::uint8_t* report);

    // Forgets a request in progress (the device left the bus).
    void Reset();

private:
    void Append(const std::uint8_t* payload, std::size_t count);

    std::vector<std::uint8_t> pending_;
    std::size_t expected_ = 0;  // whole request length, header included
    bool active_ = false;
};

}  // namespace corvale::virt
