/*
 * Recognises an image by a mark at its start or at offset 64 and works out its size, reading a
 * field only once the remaining length is known to cover it. The start marks are tried first, and
 * LocateOffset64 takes whatever they leave. A found size is non-zero and at most the remaining
 * length, so a caller can narrow it to 32 bits and advance by it.
 */
#include "package/image_locator.h"

#include "package/image_bytes.h"

namespace corvale {
namespace {

LocatedImage Outcome(LocateOutcome outcome, ImageKind kind, std::string_view mark, std::uint64_t size = 0) {
    return LocatedImage{outcome, kind, mark, size};
}

LocatedImage WithSize(ImageKind kind, std::string_view mark, std::uint64_t size, std::uint32_t remaining) {
    // The oversized value is kept for the report. An AGPF body length of 0xFFFFFFFF arrives here
    // as 4294967307.
    if (size > remaining) return Outcome(LocateOutcome::PastEnd, kind, mark, size);
    return Outcome(LocateOutcome::Found, kind, mark, size);
}

LocatedImage LocateAgpf(const std::uint8_t* at, std::uint32_t remaining) {
    using namespace agpf_layout;
    // Both AGPF kinds share this mark, so either entry would serve; the subtype byte tells them
    // apart.
    const std::string_view mark = KindInfo(kImageAgpf2).mark;
    if (remaining < kHeaderLength) return Outcome(LocateOutcome::HeaderCut, kImageNone, mark);
    ImageKind kind;
    switch (at[kSubtype]) {
    case kSubtypeKind4: kind = kImageAgpf2; break;
    case kSubtypeKind5: kind = kImageAgpf3; break;
    default: return Outcome(LocateOutcome::UnknownSubtype, kImageNone, mark);
    }
    // Computed in 64 bits: a body length near 2^32 must not wrap past the header.
    return WithSize(kind, mark, std::uint64_t{ReadLittleEndian32(at + kBodyLength)} + kHeaderLength, remaining);
}

LocatedImage LocateOffset64(const std::uint8_t* at, std::uint32_t remaining) {
    using namespace offset64_layout;
    if (remaining < kMark + 4) return Outcome(LocateOutcome::NoMark, kImageNone, {});
    ImageKind kind = kImageNone;
    for (ImageKind k : {kImageUamc, kImageFwup, kImageFqi}) {
        if (MarkAt(at, remaining, kMark, KindInfo(k).mark)) kind = k;
    }
    if (kind == kImageNone) return Outcome(LocateOutcome::NoMark, kImageNone, {});
    const std::string_view mark = KindInfo(kind).mark;
    // With 68 to 99 bytes the mark is readable but the header is not complete, so the kind is
    // reported without a size.
    if (remaining < kHeaderLength) return Outcome(LocateOutcome::HeaderCut, kind, mark);
    const std::uint32_t size = ReadLittleEndian32(at + kSize);
    // This also rules out a size of 0, which would keep a package walk from advancing.
    if (size < kHeaderLength) return Outcome(LocateOutcome::SizeTooSmall, kind, mark, size);
    return WithSize(kind, mark, size, remaining);
}

}  // namespace

LocatedImage LocateImage(const std::uint8_t* at, std::uint32_t remaining) {
    if (at == nullptr || remaining < 4) return Outcome(LocateOutcome::NoMark, kImageNone, {});
    // No size field is read, so whatever follows a TIPA image counts as part of it, and it can
    // only be the last image.
    if (MarkAt(at, remaining, 0, KindInfo(kImageTipa).mark)) {
        return Outcome(LocateOutcome::Found, kImageTipa, KindInfo(kImageTipa).mark, remaining);
    }
    if (MarkAt(at, remaining, 0, KindInfo(kImageAgpf2).mark)) return LocateAgpf(at, remaining);
    return LocateOffset64(at, remaining);
}

}  // namespace corvale
