#pragma once

#include <cstdint>
#include <memory>

#include "package/image_format.h"

namespace corvale {

// Result codes of the image checker.
inline constexpr int kCheckAccepted = 0;
inline constexpr int kCheckNotRecognised = -5;
inline constexpr int kCheckBodyFailed = -7;

// Recognises and validates one image and keeps a copy of what it accepted. A short-lived
// local: one check, then destruction releases the copy.
class CFirmFile {
public:
    CFirmFile() = default;
    CFirmFile(const CFirmFile&) = delete;
    CFirmFile& operator=(const CFirmFile&) = delete;
    virtual ~CFirmFile();

    // An image of kinds 0-5. 0 accepted; -5 not recognised, too short or too long for its
    // kind, or a body check with a scramble format other than 2; -7 body check failed.
    // The body is descrambled in place for the check and scrambled back: the bytes are
    // identical afterwards, but no other thread may read them meanwhile.
    int CheckImage(std::uint8_t* image, std::uint32_t size);

    // A "SIAM" module image. 0 accepted (data = the payload); -5 otherwise.
    int CheckModuleImage(const std::uint8_t* image, std::uint32_t size);

    int GetKind() const { return kind; }
    const std::uint8_t* GetData(std::uint32_t* outSize = nullptr) const;
    // The first 8 bytes of the version text (zero-filled behind the text).
    void GetVersionText(char (&out)[8]) const;
    // Module number of an accepted "SIAM" image, in host order.
    std::uint32_t GetModuleNumber() const;

private:
    bool Accept(ImageKind acceptedKind, const std::uint8_t* bytes, std::uint32_t length,
                const char (&text)[8]);

    std::int32_t kind = kImageNone;
    std::unique_ptr<std::uint8_t[]> data;
    std::uint32_t size = 0;
    // A check writes the first 8 bytes; the last two stay 0 so the text is always terminated.
    // For a module image the first four hold the module number instead.
    char versionText[10] = {};
};

}  // namespace corvale
