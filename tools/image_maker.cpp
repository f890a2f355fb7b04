/*
 * Turns an ImageSpec into the bytes of a firmware image. MakeImage runs ValidateSpec first and
 * then picks a maker by kind; the makers write at fixed offsets without bounds checks, so they
 * depend on that validation. A maker fills the whole buffer with seeded filler and then writes its
 * fields over it, so bytes that belong to no field keep filler. For the kinds with a check value,
 * that value is solved after the other fields are in place, and a requested defect is applied
 * last.
 */
#include "image_maker.h"

#include <algorithm>
#include <cstring>

#include "package/crc16.h"
#include "package/image_bytes.h"

namespace corvale::maker {
namespace {

// The smallest size that holds the whole identification block. ValidateSpec spells the result out
// as 149 in its message, so the two change together.
constexpr std::uint32_t kTipaMinimum =
    kTipaBlockOffset + tipa_layout::kBlockStart.size() + tipa_layout::kBlockLength;

// splitmix64: small, fast and the same on every platform.
class Filler {
public:
    // The 1ull widens the sum to 64 bits, so seed 0xFFFFFFFF does not wrap to a zero state. Seed 2
    // produces seed 1's stream from its second 8-byte word onward.
    explicit Filler(std::uint32_t seed) : state(0x9E3779B97F4A7C15ull * (seed + 1ull)) {}
    // Each round yields 8 bytes; a count of 13 takes 8 and then 5, and the 3 left over are
    // dropped. Splitting one fill into two calls therefore changes the bytes unless the split
    // falls on a multiple of 8.
    void Fill(std::uint8_t* out, std::size_t count) {
        while (count > 0) {
            std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            z ^= z >> 31;
            const std::size_t n = std::min<std::size_t>(count, 8);
            std::memcpy(out, &z, n);
            out += n;
            count -= n;
        }
    }

private:
    std::uint64_t state;
};

// Overwrites in place and never grows the image, so the caller must have sized it to hold offset
// plus the text length.
void Put(std::vector<std::uint8_t>& image, std::uint32_t offset, std::string_view text) {
    std::memcpy(image.data() + offset, text.data(), text.size());
}

// Stores the low `width` bytes, lowest first: 0x1234 with width 2 becomes 0x34, 0x12. Higher bytes
// of the value are dropped.
void PutLittleEndian(std::vector<std::uint8_t>& image, std::uint32_t offset, std::uint32_t value,
                     int width) {
    for (int i = 0; i < width; ++i) image[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Clears the filler from the 4-byte field first, so "3.1" ends in a zero byte while "3.14" fills
// the field. Longer text would run into the next bytes, which is why ValidateSpec limits it to 4.
void PutVersion(std::vector<std::uint8_t>& image, std::uint32_t offset, const std::string& text) {
    std::memset(image.data() + offset, 0, 4);
    Put(image, offset, text);
}

bool IsDecimal(char c) { return c >= '0' && c <= '9'; }

// Chooses the two check-value bytes so that the CRC over bytes 0 .. size-29 of the
// descrambled image is 0. The last two bytes of a CRC map the register one-to-one, so
// exactly one of the 65536 values fits.
void SolveCheckValue(std::vector<std::uint8_t>& image, const std::uint8_t* key) {
    using namespace offset64_layout;
    const auto size = static_cast<std::uint32_t>(image.size());
    // Unsigned, so a size below the minimum would wrap to a huge count. At exactly the minimum the
    // body is empty.
    const std::uint32_t count = size - kCheckedMinimum;
    // The check value is defined over the descrambled bytes, so the body is descrambled in place
    // for the search.
    XorImageBody(image.data() + kBody, count, key);
    const std::uint32_t checkAt = size - kCheckValueFromEnd;
    // The register over everything before the check value is computed once; each candidate then
    // costs only two more bytes.
    const std::uint16_t reg = Crc16Update(kCrc16Initial, image.data(), checkAt);
    for (std::uint32_t w = 0; w <= 0xFFFF; ++w) {
        const std::uint8_t pair[2] = {static_cast<std::uint8_t>(w >> 8), static_cast<std::uint8_t>(w)};
        // A register equal to the final XOR value gives a finished CRC of 0. The candidate is fed
        // high byte first, the same order in which it is stored.
        if (Crc16Update(reg, pair, 2) == kCrc16FinalXor) {
            image[checkAt] = pair[0];
            image[checkAt + 1] = pair[1];
            break;
        }
    }
    // Applying the same XOR again restores the scrambled form that the image is stored in.
    XorImageBody(image.data() + kBody, count, key);
}

std::vector<std::uint8_t> MakeOffset64(const ImageSpec& spec) {
    using namespace offset64_layout;
    std::vector<std::uint8_t> image(spec.size);
    Filler(spec.seed).Fill(image.data(), image.size());
    Put(image, kMark, KindInfo(spec.kind).mark);
    PutVersion(image, kVersion, spec.versionText);
    PutLittleEndian(image, kSize, spec.size, 4);
    PutLittleEndian(image, kScrambleFormat, spec.scrambleFormat, 4);
    std::memcpy(image.data() + kBodyKey, spec.key.data(), spec.key.size());
    // The CRC starts at byte 0, so header fields must be written before SolveCheckValue; changing
    // a covered byte later would invalidate the result.
    PutLittleEndian(image, spec.size - kFlagFromEnd, spec.bodyCheckFlag, 2);
    SolveCheckValue(image, spec.key.data());

    // Defects come after solving, or the solver would compensate for them. Only one check value
    // fits, so flipping a single bit of it is enough to break the match.
    if (spec.defect == Defect::kWrongCheckValue) image[spec.size - kCheckValueFromEnd + 1] ^= 0x01;
    if (spec.defect == Defect::kCorruptBody) image[kBody] ^= 0x80;
    return image;
}

std::vector<std::uint8_t> MakeAgpf(const ImageSpec& spec) {
    using namespace agpf_layout;
    std::vector<std::uint8_t> image(spec.size);
    Filler(spec.seed).Fill(image.data(), image.size());
    Put(image, 0, KindInfo(spec.kind).mark);
    // Packs the two digits into one byte, the first in the high half: "12" becomes 0x12. This
    // relies on ValidateSpec having accepted exactly two decimal digits.
    image[kVersion] = static_cast<std::uint8_t>(((spec.versionText[0] - '0') << 4) |
                                                (spec.versionText[1] - '0'));
    image[kSubtype] = spec.kind == kImageAgpf2 ? kSubtypeKind4 : kSubtypeKind5;
    // The stored length leaves out the header, so a header-only image records 0.
    PutLittleEndian(image, kBodyLength, spec.size - kHeaderLength, 4);
    return image;
}

std::vector<std::uint8_t> MakeTipa(const ImageSpec& spec) {
    using namespace tipa_layout;
    std::vector<std::uint8_t> image(spec.size);
    Filler(spec.seed).Fill(image.data(), image.size());
    Put(image, 0, KindInfo(kImageTipa).mark);
    // The block must be the first 0x01 "KWD" in the image.
    std::replace(image.begin() + 4, image.begin() + kTipaBlockOffset, std::uint8_t{0x01},
                 std::uint8_t{0x02});
    std::memcpy(image.data() + kTipaBlockOffset, kBlockStart.data(), kBlockStart.size());
    // q is the first byte after the block marker; the monitor mark, version and revision offsets
    // below count from it, not from the image start.
    const std::uint32_t q = kTipaBlockOffset + kBlockStart.size();
    std::memcpy(image.data() + q, kAnchor.data(), kAnchor.size());
    Put(image, q + kMonitorMark, "MON1");
    PutVersion(image, q + kVersion, spec.versionText);
    image[q + kRevision] = '2';
    return image;
}

}  // namespace

std::string ValidateSpec(const ImageSpec& spec) {
    switch (spec.kind) {
    case kImageUamc:
    case kImageFwup:
    case kImageFqi:
        if (spec.size < offset64_layout::kCheckedMinimum)
            return "kinds 1-3 need at least 544 bytes";
        if (spec.versionText.size() > 4) return "the version text has at most 4 characters";
        return {};
    case kImageTipa:
        if (spec.size < kTipaMinimum) return "a TIPA image needs at least 149 bytes";
        if (spec.versionText.size() > 4) return "the version text has at most 4 characters";
        return {};
    case kImageAgpf2:
    case kImageAgpf3:
        if (spec.size < agpf_layout::kHeaderLength) return "an AGPF image needs at least 12 bytes";
        if (spec.versionText.size() != 2 || !IsDecimal(spec.versionText[0]) ||
            !IsDecimal(spec.versionText[1]))
            return "an AGPF version is two decimal digits";
        return {};
    default:
        return "unknown image kind";
    }
}

// An invalid spec gives an empty vector, so callers that need the reason call ValidateSpec
// themselves. After validation, the default branch can only be reached by the three kinds that
// MakeOffset64 builds.
std::vector<std::uint8_t> MakeImage(const ImageSpec& spec) {
    if (!ValidateSpec(spec).empty()) return {};
    switch (spec.kind) {
    case kImageTipa: return MakeTipa(spec);
    case kImageAgpf2:
    case kImageAgpf3: return MakeAgpf(spec);
    default: return MakeOffset64(spec);
    }
}

std::vector<std::uint8_t> MakeModuleImage(std::uint32_t moduleNumber, std::uint32_t payloadLength,
                                          std::uint32_t seed) {
    using namespace module_layout;
    std::vector<std::uint8_t> image(std::size_t{kPayload} + payloadLength);
    Filler(seed).Fill(image.data(), image.size());
    Put(image, 0, kMark);
    // The module number is stored highest byte first, unlike the payload length: 0x01020304
    // becomes 01 02 03 04.
    for (int i = 0; i < 4; ++i)
        image[kModuleNumber + i] = static_cast<std::uint8_t>(moduleNumber >> (24 - 8 * i));
    Put(image, kFormat, kFormatText);
    PutLittleEndian(image, kPayloadLength, payloadLength, 4);
    return image;
}

std::vector<ImageSpec> DefaultPackageSpecs() {
    ImageSpec uamc;
    uamc.kind = kImageUamc;
    uamc.size = kDefaultUamcSize;
    uamc.versionText = kDefaultVersionText;
    uamc.key = {0x3C, 0xA5, 0x0F, 0x96, 0x71, 0x2E, 0xD8, 0x4B};
    uamc.seed = 131;

    // Copying uamc carries over its version text, flag and scramble format; kind, size, key and
    // seed are replaced.
    ImageSpec fwup = uamc;
    fwup.kind = kImageFwup;
    fwup.size = kDefaultFwupSize;
    fwup.key = {0xE1, 0x58, 0x9D, 0x26, 0xB7, 0x04, 0x6A, 0xF3};
    fwup.seed = 132;
    return {uamc, fwup};
}

// Joins the images in spec order with nothing between them: 2741192 + 290672 = 3031864 bytes.
std::vector<std::uint8_t> MakeDefaultPackage() {
    std::vector<std::uint8_t> package;
    for (const auto& spec : DefaultPackageSpecs()) {
        const auto image = MakeImage(spec);
        package.insert(package.end(), image.begin(), image.end());
    }
    return package;
}

}  // namespace corvale::maker
