/*
 * Walks a package image by image, checking each where it stands and recording it, until the bytes
 * run out or the structure breaks. A failed image check does not end the walk, so the images after
 * it are still checked and listed. DescribeProblem later turns the recorded problem into a
 * sentence, looking up the refused image in the list by its offset.
 */
#include "package/package_check.h"

#include <ostream>
#include <sstream>
#include <vector>

#include "package/firm_file.h"
#include "package/image_locator.h"
#include "package/version_text.h"

namespace corvale {
namespace {

// The entry's size must be set before the call. The checker is asked for a version only after it
// accepts the image, so a refused one keeps its result code and an empty version.
void CheckImageInPlace(std::uint8_t* image, PackageImage& entry) {
    CFirmFile checker;
    entry.check = checker.CheckImage(image, entry.size);
    if (entry.check != kCheckAccepted) return;
    char text[8];
    checker.GetVersionText(text);
    entry.version = SlotVersionText(text);
}

// Overwrites any problem already recorded, so a structural break further on replaces an earlier
// refused image in the report. For bytes without a mark the slot becomes -1, the mark empty and
// the claimed size 0.
void Refuse(PackageCheck& check, PackageProblem problem, std::uint32_t offset, std::uint32_t remaining,
            const LocatedImage& located) {
    check.problem = problem;
    check.problemOffset = offset;
    check.bytesLeft = remaining;
    check.problemMark = located.mark;
    check.problemSlot = located.kind;
    check.claimedSize = located.size;
}

// What a tool that rounds a file up to a block leaves behind: all 0x00 or all 0xFF.
bool IsPadding(const std::uint8_t* bytes, std::uint32_t length) {
    // Needs at least one byte, which the walk ensures by calling only while the offset is below
    // the length.
    const std::uint8_t fill = bytes[0];
    if (fill != 0x00 && fill != 0xFF) return false;
    for (std::uint32_t i = 1; i < length; ++i) {
        if (bytes[i] != fill) return false;
    }
    return true;
}

// Written through a stream: GCC 12 at -O3 misreads chains of string concatenations.
void Where(std::ostream& out, const PackageCheck& check) {
    // An AGPF image of unknown subtype has a mark but no slot, and reads "(AGPF) at offset 4096".
    if (check.problemSlot >= 0) out << "slot " << check.problemSlot << ' ';
    if (!check.problemMark.empty()) out << '(' << check.problemMark << ") ";
    out << "at offset " << check.problemOffset;
}

}  // namespace

PackageCheck CheckPackage(std::uint8_t* bytes, std::uint32_t length) {
    PackageCheck check;
    std::uint32_t offset = 0;
    while (offset < length) {
        const std::uint32_t remaining = length - offset;
        const LocatedImage located = LocateImage(bytes + offset, remaining);
        // Tested before the image count, so that padding after a sixth image is still accepted and
        // not taken for a seventh.
        if (located.outcome == LocateOutcome::NoMark) {
            // Padding counts only after an image: a file made entirely of zeros is refused here.
            if (check.images.empty()) {
                Refuse(check, PackageProblem::NoImage, offset, remaining, located);
            } else if (IsPadding(bytes + offset, remaining)) {
                check.trailingBytes = remaining;
            } else {
                // Writing the images before it would leave the device with half a firmware set.
                Refuse(check, PackageProblem::UnknownBytes, offset, remaining, located);
            }
            break;
        }
        // The sixth image passes with five recorded. A further mark ends the walk whatever else is
        // wrong with that image.
        if (check.images.size() == kPackageSlotCount) {
            Refuse(check, PackageProblem::TooManyImages, offset, remaining, located);
            break;
        }
        if (located.outcome == LocateOutcome::UnknownSubtype) {
            Refuse(check, PackageProblem::UnknownImage, offset, remaining, located);
            break;
        }
        if (located.outcome == LocateOutcome::SizeTooSmall) {
            Refuse(check, PackageProblem::BadSizeField, offset, remaining, located);
            break;
        }
        // Only HeaderCut and PastEnd are left at this point.
        if (located.outcome != LocateOutcome::Found) {
            Refuse(check, PackageProblem::ImageCutOff, offset, remaining, located);
            break;
        }
        const auto size = static_cast<std::uint32_t>(located.size);
        PackageImage image;
        image.slot = located.kind;
        image.mark = located.mark;
        image.offset = offset;
        image.size = size;
        CheckImageInPlace(bytes + offset, image);
        check.images.push_back(image);
        // Only the first refused image is recorded: if the second and fourth fail, the report
        // names the second.
        if (image.check != kCheckAccepted && check.Accepted()) {
            Refuse(check, PackageProblem::ImageRefused, offset, remaining, located);
        }
        // The size is at most the remaining bytes, so the offset can reach the length but not pass
        // it.
        offset += size;
    }
    // An empty file never enters the loop and would otherwise count as accepted.
    if (length == 0) check.problem = PackageProblem::NoImage;
    return check;
}

std::string DescribeProblem(const PackageCheck& check) {
    std::ostringstream out;
    switch (check.problem) {
    case PackageProblem::None:
        break;
    case PackageProblem::NoImage:
        out << "no image the updater recognises at offset " << check.problemOffset;
        break;
    case PackageProblem::ImageRefused: {
        // The problem record holds no checker result, so it is taken from the list. Offsets grow
        // with each image, so at most one entry matches.
        int result = 0;
        for (const PackageImage& image : check.images) {
            if (image.offset == check.problemOffset) result = image.check;
        }
        Where(out, check);
        out << (result == kCheckBodyFailed ? ": the image's body check failed" : ": the image is not one the updater recognises");
        break;
    }
    case PackageProblem::ImageCutOff:
        Where(out, check);
        // A size past the end is larger than the bytes left and so never 0; 0 therefore means the
        // header itself was cut.
        if (check.claimedSize != 0) {
            out << ": the image is cut off: its size field gives " << check.claimedSize << " bytes, the file holds "
                << check.bytesLeft << " from there";
        } else {
            out << ": the image is cut off inside its header";
        }
        break;
    case PackageProblem::BadSizeField:
        Where(out, check);
        out << ": the image's size field (" << check.claimedSize << ") is shorter than its header";
        break;
    case PackageProblem::UnknownImage:
        Where(out, check);
        out << ": an image of a kind the updater does not know";
        break;
    case PackageProblem::UnknownBytes:
        out << check.bytesLeft << " bytes at offset " << check.problemOffset
            << " start no image the updater recognises (a damaged image mark, or an image of a kind it does not know)";
        break;
    case PackageProblem::TooManyImages:
        Where(out, check);
        out << ": more than " << kPackageSlotCount << " images";
        break;
    }
    return out.str();
}

}  // namespace corvale
