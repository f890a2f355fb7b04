#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The whole-package check made before a device is touched: the package is refused unless
// every image in it passes its image check and the file is used whole up to its last image,
// save for padding after it: an update of a damaged file would otherwise write only some of it.
namespace corvale {

struct PackageImage {
    int slot = -1;
    std::string_view mark;
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    int check = 0;              // the image checker's result: 0 accepted, -5 or -7 refused
    std::wstring version;       // as the package cells show it; empty unless accepted
};

enum class PackageProblem {
    None,
    NoImage,        // the file starts with no image the updater recognises
    ImageRefused,   // an image fails its check
    ImageCutOff,    // an image's size field or header reaches past the end of the file
    BadSizeField,   // an image's size field is shorter than its own header
    UnknownImage,   // an image mark of a kind that belongs to no slot
    TooManyImages,  // an image after the sixth
    UnknownBytes,   // bytes after an image that start no image and are not padding: a damaged
                    // mark, or an image of a kind this updater does not know
};

struct PackageCheck {
    std::vector<PackageImage> images;  // in file order
    PackageProblem problem = PackageProblem::None;
    std::uint32_t problemOffset = 0;   // where the refused or cut-off image starts
    std::string_view problemMark;      // its mark, when it has one
    int problemSlot = -1;
    std::uint64_t claimedSize = 0;     // the size its field gives, if it was read
    std::uint32_t bytesLeft = 0;       // bytes from the problem's offset to the end of the file
    // Padding after the last whole image (all 0x00 or all 0xFF): reported, not refused.
    std::uint32_t trailingBytes = 0;

    bool Accepted() const { return problem == PackageProblem::None; }
};

// Each image is checked where it stands: the bytes are rewritten and restored meanwhile, so
// they must be writable and not shared with another thread.
PackageCheck CheckPackage(std::uint8_t* bytes, std::uint32_t length);

// One line in plain words: what is wrong and where ("slot 2 (FWUP) at offset 2741192: the
// image's body check failed"); empty for an accepted package.
std::string DescribeProblem(const PackageCheck& check);

}  // namespace corvale
