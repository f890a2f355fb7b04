/*
 * Recognises a firmware image by its marks, checks it and keeps a copy of what it accepted.
 * CheckImage asks three recognisers in turn; each returns a kind and fills an eight-byte version
 * text, and the kinds of the last one must also pass a body check. CheckModuleImage goes by a
 * module's header and length instead. Both first clear the kind, data and size of an earlier
 * check, and both hand an image that passes to Accept, which stores the copy that the getters then
 * read.
 */
#include "package/firm_file.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "package/crc16.h"
#include "package/image_bytes.h"

namespace corvale {
namespace {

// The version text of a "TIPA" image from its identification block; kImageNone when the
// block is missing or incomplete. Every search stops where a match would cross the end.
ImageKind RecogniseTipa(const std::uint8_t* image, std::uint32_t size, char (&text)[8]) {
    using namespace tipa_layout;
    if (!MarkAt(image, size, 0, KindInfo(kImageTipa).mark) || size > KindInfo(kImageTipa).sizeLimit)
        return kImageNone;
    // Counts the offsets at which the block's first mark can still start: for a mark of 4 bytes in
    // 100 bytes of image that is 97, offsets 0 to 96.
    const std::uint32_t fits = size - kBlockStart.size() + 1;  // size >= 4 here
    const auto m = FindBytes(image, fits, kBlockStart.data(), kBlockStart.size());
    if (!m) return kImageNone;
    // The anchor has to follow within kAnchorWindow; near the image's end the window shrinks to
    // what is left.
    const auto window = std::min(kAnchorWindow, fits - *m);
    const auto anchor = FindBytes(image + *m, window, kAnchor.data(), kAnchor.size());
    if (!anchor) return kImageNone;
    const std::uint32_t q = *m + *anchor;
    // The whole block must lie inside the image before its fields at q are read. The sum is taken
    // in 64 bits so that it cannot wrap.
    if (std::uint64_t{q} + kBlockLength > size) return kImageNone;
    if (!MarkAt(image, size, q + kMonitorMark, "MON1") || image[q + kRevision] != '2')
        return kImageNone;
    std::memcpy(text, image + q + kVersion, 4);
    return kImageTipa;
}

// Two kinds share one mark here, and the subtype byte tells them apart; another subtype is
// refused. The version is one byte with a digit in each half: 0x27 becomes "27".
ImageKind RecogniseAgpf(const std::uint8_t* image, std::uint32_t size, char (&text)[8]) {
    using namespace agpf_layout;
    if (size < kHeaderLength || !MarkAt(image, size, 0, KindInfo(kImageAgpf2).mark) ||
        size > KindInfo(kImageAgpf2).sizeLimit)
        return kImageNone;
    const std::uint8_t subtype = image[kSubtype];
    if (subtype != kSubtypeKind4 && subtype != kSubtypeKind5) return kImageNone;
    const std::uint8_t bcd = image[kVersion];
    text[0] = static_cast<char>('0' + (bcd >> 4));
    text[1] = static_cast<char>('0' + (bcd & 0x0F));
    return subtype == kSubtypeKind4 ? kImageAgpf2 : kImageAgpf3;
}

ImageKind RecogniseOffset64(const std::uint8_t* image, std::uint32_t size, char (&text)[8]) {
    using namespace offset64_layout;
    if (size < kHeaderLength) return kImageNone;
    for (ImageKind kind : {kImageUamc, kImageFwup, kImageFqi}) {
        const auto& info = KindInfo(kind);
        // Each kind has its own mark offset and size limit. An image that is too long for one kind
        // is still tried against the rest.
        if (MarkAt(image, size, info.markOffset, info.mark) && size <= info.sizeLimit) {
            std::memcpy(text, image + kVersion, 4);
            return kind;
        }
    }
    return kImageNone;
}

// Descrambles the body in place, takes the CRC over bytes 0 .. size-29 and scrambles back.
int CheckBody(std::uint8_t* image, std::uint32_t size) {
    using namespace offset64_layout;
    // A zero flag word means that no CRC is taken and the body is accepted as it stands.
    if (ReadLittleEndian16(image + size - kFlagFromEnd) == 0) return kCheckAccepted;
    // Has to come before count is computed, as the unsigned subtraction would wrap for a shorter
    // image.
    if (size < kCheckedMinimum) return kCheckNotRecognised;
    if (ReadLittleEndian32(image + kScrambleFormat) != kRequiredScrambleFormat)
        return kCheckNotRecognised;
    // The last word may spill up to three bytes past the body, into the flag word: still inside.
    const std::uint32_t count = size - kCheckedMinimum;
    XorImageBody(image + kBody, count, image + kBodyKey);
    const std::uint16_t crc = Crc16(image, size - kUncheckedTail);
    // XOR with the same key undoes itself. This runs before the verdict is returned, so a failed
    // body is scrambled back as well.
    XorImageBody(image + kBody, count, image + kBodyKey);
    // No stored checksum is compared: the body passes when the CRC itself comes out as 0, that is,
    // when the register ends at 0xFFFF.
    return crc == 0 ? kCheckAccepted : kCheckBodyFailed;
}

}  // namespace

CFirmFile::~CFirmFile() = default;

int CFirmFile::CheckImage(std::uint8_t* image, std::uint32_t imageSize) {
    // Cleared ahead of the first return, so that after a refused image GetKind gives kImageNone
    // and GetData null.
    kind = kImageNone;
    data.reset();
    size = 0;
    if (image == nullptr || imageSize == 0) return kCheckNotRecognised;

    char text[8] = {};
    // A recogniser writes to text only once it has accepted the image, so the next one still finds
    // it zeroed.
    ImageKind found = RecogniseTipa(image, imageSize, text);
    if (found == kImageNone) found = RecogniseAgpf(image, imageSize, text);
    if (found == kImageNone) found = RecogniseOffset64(image, imageSize, text);
    if (found == kImageNone) return kCheckNotRecognised;

    if (found == kImageUamc || found == kImageFwup || found == kImageFqi) {
        const int body = CheckBody(image, imageSize);
        if (body != kCheckAccepted) return body;
    }
    // The body is scrambled again by now, so the copy holds the bytes as they were passed in.
    return Accept(found, image, imageSize, text) ? kCheckAccepted : kCheckNotRecognised;
}

int CFirmFile::CheckModuleImage(const std::uint8_t* image, std::uint32_t imageSize) {
    using namespace module_layout;
    kind = kImageNone;
    data.reset();
    size = 0;
    if (image == nullptr || imageSize < kPayload || !MarkAt(image, imageSize, 0, kMark) ||
        !MarkAt(image, imageSize, kFormat, kFormatText))
        return kCheckNotRecognised;
    const std::uint32_t payloadLength = ReadLittleEndian32(image + kPayloadLength);
    // The limit is tested first, so a huge length is refused before the sum could wrap. The length
    // must match exactly: an image with extra bytes at the end is refused too.
    if (payloadLength > kPayloadLimit || payloadLength + kPayload != imageSize)
        return kCheckNotRecognised;

    char text[8] = {};
    const std::uint32_t moduleNumber = ReadBigEndian32(image + kModuleNumber);
    // The number travels through the text buffer as raw bytes in host order, and GetModuleNumber
    // copies them back the same way.
    std::memcpy(text, &moduleNumber, sizeof moduleNumber);
    return Accept(kImageModule, image + kPayload, payloadLength, text) ? kCheckAccepted
                                                                       : kCheckNotRecognised;
}

// An allocation failure leaves nothing accepted: the caller sees "not recognised".
bool CFirmFile::Accept(ImageKind acceptedKind, const std::uint8_t* bytes, std::uint32_t length,
                       const char (&text)[8]) {
    // An empty payload still gets one byte, so data is non-null for whatever was accepted.
    std::unique_ptr<std::uint8_t[]> copy(new (std::nothrow) std::uint8_t[length ? length : 1]);
    if (!copy) return false;
    std::memcpy(copy.get(), bytes, length);
    data = std::move(copy);
    size = length;
    kind = acceptedKind;
    std::memcpy(versionText, text, sizeof text);
    return true;
}

// The object keeps ownership: the pointer holds until the next check or the object's destruction.
const std::uint8_t* CFirmFile::GetData(std::uint32_t* outSize) const {
    if (outSize) *outSize = size;
    return data.get();
}

void CFirmFile::GetVersionText(char (&out)[8]) const { std::memcpy(out, versionText, sizeof out); }

std::uint32_t CFirmFile::GetModuleNumber() const {
    std::uint32_t moduleNumber = 0;
    // Other kinds give 0, since their buffer holds version characters that would read as a
    // meaningless number.
    if (kind == kImageModule) std::memcpy(&moduleNumber, versionText, sizeof moduleNumber);
    return moduleNumber;
}

}  // namespace corvale
