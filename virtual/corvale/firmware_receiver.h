#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The receiving end of a firmware transfer: a start request announces the size and CRC of
// the whole data, data requests deliver blocks at increasing offsets, and the end request
// (firmware image) or the apply requests (module image) act on what arrived. Every departure
// of the host from that protocol is reported as a violation.
namespace corvale::virt {

enum class TransferKind { Image, Module };

// What a successful end request installs.
struct InstalledImage {
    std::uint8_t selector = 0;
    std::string version;
};

class FirmwareReceiver {
public:
    using Violations = std::vector<std::string>;

    static constexpr std::uint32_t kMaxBlock = 4096;
    static constexpr std::uint32_t kMaxImage = 5u * 1024 * 1024;
    static constexpr std::uint32_t kMaxModule = 1024 * 1024;

    // Start request; returns the reply status. `target` is ignored for module images.
    std::uint8_t Start(TransferKind kind, std::uint8_t target, std::uint32_t size, std::uint16_t crc,
                       Violations& violations);
    // Data request; returns the block status.
    std::uint8_t Data(TransferKind kind, std::uint32_t offset, std::uint16_t crc, const std::uint8_t* block,
                      std::size_t length, Violations& violations);

    struct EndResult {
        std::uint8_t status = 0;
        std::optional<InstalledImage> installed;
    };
    // End request of a firmware image.
    EndResult End(Violations& violations);
    // Apply request of a module image; returns the completion result.
    std::uint8_t Apply(std::uint8_t step, Violations& violations);

    // Bytes of the current transfer received so far.
    std::uint32_t Received() const { return static_cast<std::uint32_t>(data_.size()); }

private:
    bool Verified(Violations& violations, const char* request);

    bool active_ = false;
    TransferKind kind_ = TransferKind::Image;
    std::uint8_t target_ = 0;
    std::uint32_t size_ = 0;
    std::uint16_t crc_ = 0;
    std::vector<std::uint8_t> data_;
    std::uint32_t lastOffset_ = 0;
    std::size_t lastLength_ = 0;
    std::optional<EndResult> finished_;  // the end's answer, repeated for a retried end
};

}  // namespace corvale::virt
