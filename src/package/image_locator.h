#pragma once

#include <cstdint>
#include <string_view>

#include "package/image_format.h"

// Finds the image that starts at a place in a package, by its marks and size field. The
// package check walks the package with it and uses its reasons to tell an image cut off by
// the end of the file from bytes that start no image at all.
namespace corvale {

enum class LocateOutcome {
    Found,           // `kind` and `size` hold the image
    NoMark,          // no image mark stands here
    HeaderCut,       // a mark, but the file ends inside the fields that give the size
    UnknownSubtype,  // an "AGPF" image of a subtype that belongs to no slot
    SizeTooSmall,    // the size field is shorter than the fields read
    PastEnd,         // the size field reaches past the end of the file
};

struct LocatedImage {
    LocateOutcome outcome = LocateOutcome::NoMark;
    ImageKind kind = kImageNone;  // with a mark: the kind it names (AGPF: by subtype, if known)
    std::string_view mark;        // the mark found, empty with NoMark
    std::uint64_t size = 0;       // Found: the image's size; SizeTooSmall, PastEnd: the size field's
};

// `remaining` bytes from `at` are readable. A "TIPA" image takes all of them.
LocatedImage LocateImage(const std::uint8_t* at, std::uint32_t remaining);

}  // namespace corvale
