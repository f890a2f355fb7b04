#pragma once

#include <cstdint>
#include <memory>

// The transfer commands' use of the image checker: one check of one image, whose accepted
// bytes live as long as this object. The checker's own header stays out of the command code
// because its result constants share names with the commands' result codes.
namespace corvale {

class CFirmFile;

class TransferImageCheck {
public:
    enum class Outcome { Accepted, NotRecognised, BodyCheckFailed };

    TransferImageCheck();
    ~TransferImageCheck();
    TransferImageCheck(const TransferImageCheck&) = delete;
    TransferImageCheck& operator=(const TransferImageCheck&) = delete;

    // A package image of kinds 0-5; descrambles the bytes in place and restores them.
    Outcome CheckImage(std::uint8_t* image, std::uint32_t size);
    // A "SIAM" module image; Data() is then its payload.
    Outcome CheckModule(const std::uint8_t* module, std::uint32_t size);

    int Kind() const;
    const std::uint8_t* Data(std::uint32_t* size) const;

private:
    std::unique_ptr<CFirmFile> file_;
};

}  // namespace corvale
