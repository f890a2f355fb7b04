/*
 * Builds packages from generated images, runs the package check over them and compares the verdict
 * and the six slots with what the layout of the bytes predicts. Image makes one valid or
 * deliberately damaged image and Join lays images end to end. Check runs the check on a raw buffer
 * and then through CheckedPackage, whose result the tests examine with FilledSlots and ExpectSlot.
 * Accepted packages must offer the exact bytes of their images. Refused ones must name the problem
 * and its offset while every slot stays empty, including those of good images earlier in the
 * package.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "image_maker.h"
#include "package/checked_package.h"
#include "package/firm_file.h"

namespace corvale {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The seed is the size, so equal arguments give an equal spec and images of different sizes get
// different seeds. A spec the maker cannot satisfy shows up as a size mismatch, with the text from
// ValidateSpec as the message. That failure does not stop the test, which goes on with whatever
// came back.
Bytes Image(ImageKind kind, std::uint32_t size, std::string version = "3.14",
            maker::Defect defect = maker::Defect::kNone) {
    const maker::ImageSpec wanted{.kind = kind, .size = size, .versionText = std::move(version), .seed = size,
                                .defect = defect};
    Bytes image = maker::MakeImage(wanted);
    EXPECT_EQ(image.size(), size) << maker::ValidateSpec(wanted);
    return image;
}

// Nothing is put between the pieces, so an image starts at the sum of the sizes before it. The
// expected offsets in the tests rely on this.
Bytes Join(std::initializer_list<Bytes> pieces) {
    Bytes joined;
    for (const Bytes& piece : pieces) joined.insert(joined.end(), piece.begin(), piece.end());
    return joined;
}

// Lowest byte first: 3001 is 0x0BB9 and is stored as B9 0B 00 00. The four bytes from offset on
// must already exist, because operator[] neither grows the vector nor checks the range.
void PutLittleEndian32(Bytes& bytes, std::size_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The check rewrites each image while it looks at it: run once more on an exactly sized heap
// copy, so the sanitizers see any read past the end and the bytes must come back unchanged.
CheckedPackage Check(const Bytes& bytes) {
    // For an empty package this is still a non-null pointer, to an array of no elements, so any
    // read from it is already out of bounds.
    auto buffer = std::make_unique<std::uint8_t[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), buffer.get());
    const PackageCheck inPlace = CheckPackage(buffer.get(), static_cast<std::uint32_t>(bytes.size()));
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), buffer.get()));
    CheckedPackage package = CheckedPackage::Check(bytes);
    // Both entry points must reach the same kind of verdict. Offsets and images are not compared
    // here; the tests look at those in the returned package.
    EXPECT_EQ(package.Verdict().problem, inPlace.problem);
    return package;
}

// The result ascends by slot number whatever the order in the file, so the expected lists must be
// written in slot order too.
std::vector<std::size_t> FilledSlots(const CheckedPackage& package) {
    std::vector<std::size_t> filled;
    for (std::size_t slot = 0; slot < package.Slots().size(); ++slot) {
        if (package.Slots()[slot].IsFilled()) filled.push_back(slot);
    }
    return filled;
}

// ASSERT_ macros return from this helper alone, not from the calling test. The order matters: the
// sizes must agree and the pointer must be non-null before memcmp reads image.size() bytes.
void ExpectSlot(CheckedPackage& package, std::size_t slot, const Bytes& image, const std::wstring& version) {
    SCOPED_TRACE(slot);
    const CheckedSlot& checked = package.Slots()[slot];
    ASSERT_TRUE(checked.IsFilled());
    ASSERT_EQ(checked.size, image.size());
    ASSERT_NE(package.Image(slot), nullptr);
    EXPECT_EQ(0, std::memcmp(package.Image(slot), image.data(), image.size()));
    EXPECT_EQ(checked.version, version);
}

// Out of slot order and padded at the end: a slot placed by file order, or sized to the end of
// the file, lands elsewhere than the check found its image.
TEST(CheckedPackageTest, EachSlotHoldsTheImageWhereTheCheckFoundIt) {
    // FWUP lies at 0, AGPF at 2000 and UAMC at 2500. The 64 bytes of 0xFF start at 5500 and bring
    // the size to 5564; they are accepted as padding and belong to no image.
    const Bytes bytes = Join({Image(kImageFwup, 2000, "0.12"), Image(kImageAgpf2, 500, "07"),
                              Image(kImageUamc, 3000, "3.14"), Bytes(64, 0xFF)});
    CheckedPackage package = Check(bytes);
    ASSERT_TRUE(package.Accepted());
    EXPECT_EQ(package.Size(), bytes.size());
    ASSERT_EQ(package.Verdict().images.size(), 3u);
    EXPECT_EQ(FilledSlots(package), (std::vector<std::size_t>{kImageUamc, kImageFwup, kImageAgpf2}));
    for (const PackageImage& image : package.Verdict().images) {
        SCOPED_TRACE(image.mark);
        const auto slot = static_cast<std::size_t>(image.slot);
        const CheckedSlot& checked = package.Slots()[slot];
        EXPECT_EQ(checked.offset, image.offset);
        EXPECT_EQ(checked.size, image.size);
        EXPECT_EQ(checked.version, image.version);
        // Without this, two empty versions would pass the comparison above.
        EXPECT_FALSE(checked.version.empty());
        ASSERT_NE(package.Image(slot), nullptr);
        const auto start = bytes.begin() + image.offset;
        EXPECT_TRUE(std::equal(start, start + image.size, package.Image(slot)));
    }
    // The package holds no TIPA image, and an unfilled slot gives a null pointer even though the
    // package as a whole is accepted.
    EXPECT_EQ(package.Image(kImageTipa), nullptr);
}

// The image ends exactly at the last byte of the package, so an end test that is off by one would
// refuse it.
TEST(CheckedPackageTest, OneImageFillingThePackage) {
    const Bytes uamc = Image(kImageUamc, 10000);
    CheckedPackage package = Check(uamc);
    ASSERT_TRUE(package.Accepted());
    EXPECT_EQ(FilledSlots(package), std::vector<std::size_t>{kImageUamc});
    ExpectSlot(package, kImageUamc, uamc, L"3.14");
}

// TIPA must come last here, since it takes all bytes after it. Leading zeros are dropped from
// versions, so "0005" becomes "5" and "01" becomes "1". The zero before the point in "0.12" and
// the final zero of "10" stay.
TEST(CheckedPackageTest, EveryKindInOnePackageWithTrimmedVersions) {
    const Bytes agpf2 = Image(kImageAgpf2, 500, "01");
    const Bytes agpf3 = Image(kImageAgpf3, 600, "10");
    const Bytes uamc = Image(kImageUamc, 3000, "0005");
    const Bytes fwup = Image(kImageFwup, 2000, "0.12");
    const Bytes fqi = Image(kImageFqi, 1000, "0012");
    const Bytes tipa = Image(kImageTipa, 700, "123A");
    CheckedPackage package = Check(Join({agpf2, agpf3, uamc, fwup, fqi, tipa}));
    ASSERT_TRUE(package.Accepted());
    ExpectSlot(package, kImageTipa, tipa, L"123A");
    ExpectSlot(package, kImageUamc, uamc, L"5");
    ExpectSlot(package, kImageFwup, fwup, L"0.12");
    ExpectSlot(package, kImageFqi, fqi, L"12");
    ExpectSlot(package, kImageAgpf2, agpf2, L"1");
    ExpectSlot(package, kImageAgpf3, agpf3, L"10");
}

// Two images of one kind are no error. Both are read, and the slot ends up with the second one:
// offset 1000, 1200 bytes, version 2.00.
TEST(CheckedPackageTest, TheLaterImageOfAKindWins) {
    const Bytes first = Image(kImageFwup, 1000, "1.00");
    const Bytes second = Image(kImageFwup, 1200, "2.00");
    CheckedPackage package = Check(Join({first, second}));
    ASSERT_TRUE(package.Accepted());
    EXPECT_EQ(FilledSlots(package), std::vector<std::size_t>{kImageFwup});
    EXPECT_EQ(package.Slots()[kImageFwup].offset, first.size());
    ExpectSlot(package, kImageFwup, second, L"2.00");
}

// "TIPA" carries no size field: whatever follows it belongs to it.
TEST(CheckedPackageTest, TipaTakesTheRestOfThePackage) {
    const Bytes uamc = Image(kImageUamc, 2000);
    const Bytes tipa = Image(kImageTipa, 1500, "0.99");
    const Bytes fwup = Image(kImageFwup, 1000);
    // TIPA starts at 2000 and its slot holds 1500 + 1000 = 2500 bytes. The FWUP image inside that
    // range gets no slot of its own, and the check must still accept TIPA at the longer size.
    CheckedPackage package = Check(Join({uamc, tipa, fwup}));
    ASSERT_TRUE(package.Accepted());
    EXPECT_EQ(FilledSlots(package), (std::vector<std::size_t>{kImageTipa, kImageUamc}));
    ExpectSlot(package, kImageTipa, Join({tipa, fwup}), L"0.99");
}

TEST(CheckedPackageTest, TheDefaultPackage) {
    const Bytes defaultPackage = maker::MakeDefaultPackage();
    // 2741192 bytes of UAMC plus 290672 bytes of FWUP. The slices below cut at that same boundary.
    ASSERT_EQ(defaultPackage.size(), 3031864u);
    CheckedPackage package = Check(defaultPackage);
    ASSERT_TRUE(package.Accepted());
    EXPECT_EQ(FilledSlots(package), (std::vector<std::size_t>{kImageUamc, kImageFwup}));
    ExpectSlot(package, kImageUamc, Bytes(defaultPackage.begin(), defaultPackage.begin() + 2741192), L"3.14");
    ExpectSlot(package, kImageFwup, Bytes(defaultPackage.begin() + 2741192, defaultPackage.end()), L"3.14");
    // A failed ASSERT_ inside ExpectSlot would not have ended this test, so the pointers are
    // tested again before they are indexed.
    ASSERT_NE(package.Image(kImageUamc), nullptr);
    ASSERT_NE(package.Image(kImageFwup), nullptr);
    EXPECT_EQ(package.Image(kImageUamc)[256], 2);           // scramble format
    EXPECT_EQ(package.Image(kImageUamc)[2741192 - 32], 1);  // body check flag
    EXPECT_EQ(package.Image(kImageFwup)[290672 - 32], 1);
}

TEST(CheckedPackageTest, ARefusedPackageKeepsItsVerdictAndOffersNothingToWrite) {
    const Bytes uamc = Image(kImageUamc, 3000, "3.14");
    const Bytes fwup = Image(kImageFwup, 2000, "0.12");
    Bytes unknownAgpf = Image(kImageAgpf2, 300, "12");
    // For AGPF images, byte 7 selects the slot. The rest of the image is left as made, so its kind
    // is the reason for the refusal.
    unknownAgpf[7] = 9;  // a subtype no slot takes
    // UAMC keeps its total size as four bytes at offset 96. Changing them alone makes the size
    // field disagree with the 3000 bytes really there.
    auto withUamcSize = [&](std::uint32_t size) {
        Bytes b = uamc;
        PutLittleEndian32(b, 96, size);
        return b;
    };
    // The declared body length and the real length of the buffer are separate arguments, so they
    // can contradict each other. The AGPF header is 12 bytes, with the body length at offset 8,
    // and the total size is 12 plus the body.
    auto agpfWithBody = [](std::uint32_t body, std::size_t actual) {
        Bytes b(actual, 0);
        std::memcpy(b.data(), "AGPF", 4);
        b[7] = 2;
        PutLittleEndian32(b, 8, body);
        return b;
    };
    const Bytes agpfHeader = agpfWithBody(0, 12);
    struct Case {
        const char* name;
        Bytes bytes;
        PackageProblem problem;
        std::uint32_t offset;
    };
    // The sizes sit on the edges. An AGPF body of 100 needs 112 bytes and gets 111. A body of
    // 0xFFFFFFF8 plus 12 wraps to 4 in 32 bits, which would seem to fit in 40 bytes, so the sum
    // must not be trusted to stay in range. A size field of 99 is a bad size, while a file that
    // ends after 99 bytes is a cut-off image. Unknown bytes count as NoImage at the start but as
    // UnknownBytes after an image.
    const Case cases[] = {
        {"a damaged second image", Join({uamc, Image(kImageFwup, 2000, "0.12", maker::Defect::kCorruptBody)}),
         PackageProblem::ImageRefused, 3000},
        {"the last image cut off", Join({uamc, Bytes(fwup.begin(), fwup.end() - 1)}), PackageProblem::ImageCutOff,
         3000},
        {"unknown bytes after an image", Join({uamc, Bytes(200, 0x55), fwup}), PackageProblem::UnknownBytes, 3000},
        {"an image of a kind no slot takes", Join({uamc, unknownAgpf, fwup}), PackageProblem::UnknownImage, 3000},
        {"unknown bytes first", Join({Bytes(200, 0x55), uamc}), PackageProblem::NoImage, 0},
        {"size one past the end", withUamcSize(3001), PackageProblem::ImageCutOff, 0},
        {"size far past the end", withUamcSize(0xFFFFFFFF), PackageProblem::ImageCutOff, 0},
        {"size 0", withUamcSize(0), PackageProblem::BadSizeField, 0},
        {"size shorter than the header", withUamcSize(99), PackageProblem::BadSizeField, 0},
        {"AGPF body past the end", agpfWithBody(100, 111), PackageProblem::ImageCutOff, 0},
        {"AGPF body length wraps", agpfWithBody(0xFFFFFFF8, 40), PackageProblem::ImageCutOff, 0},
        {"AGPF header cut short", Bytes(agpfHeader.begin(), agpfHeader.begin() + 11), PackageProblem::ImageCutOff, 0},
        {"offset-64 header cut short", Bytes(uamc.begin(), uamc.begin() + 99), PackageProblem::ImageCutOff, 0},
        {"three bytes", Bytes{'T', 'I', 'P'}, PackageProblem::NoImage, 0},
        {"no bytes", Bytes{}, PackageProblem::NoImage, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CheckedPackage package = Check(c.bytes);
        EXPECT_FALSE(package.Accepted());
        EXPECT_EQ(package.Verdict().problem, c.problem);
        EXPECT_EQ(package.Verdict().problemOffset, c.offset);
        EXPECT_TRUE(FilledSlots(package).empty());
        // Covers slots whose image passed as well: in the cases that begin with a good UAMC image,
        // that image is withheld too.
        for (std::size_t slot = 0; slot < package.Slots().size(); ++slot) EXPECT_EQ(package.Image(slot), nullptr);
    }
}

// A failing image shows no version, and the version of an earlier image of its kind does not
// stand in for it.
TEST(CheckedPackageTest, AFailingImageShowsNoVersionAndRefusesThePackage) {
    const Bytes good = Image(kImageFwup, 1000, "1.00");
    const Bytes bad = Image(kImageFwup, 1200, "2.00", maker::Defect::kWrongCheckValue);
    struct Case {
        const char* name;
        Bytes bytes;
        std::uint32_t badOffset;
    };
    // The offset is that of the failing image, so it moves to 1000 when the good image comes
    // first.
    const Case cases[] = {{"after a good one", Join({good, bad}), 1000}, {"alone", bad, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CheckedPackage package = Check(c.bytes);
        EXPECT_EQ(package.Verdict().problem, PackageProblem::ImageRefused);
        EXPECT_EQ(package.Verdict().problemOffset, c.badOffset);
        ASSERT_FALSE(package.Verdict().images.empty());
        // The failing image stays in the list as its last entry, so a caller can still see where
        // it is and how its check ended.
        const PackageImage& last = package.Verdict().images.back();
        EXPECT_EQ(last.offset, c.badOffset);
        EXPECT_NE(last.check, kCheckAccepted);
        EXPECT_EQ(last.version, L"");
        EXPECT_TRUE(FilledSlots(package).empty());
    }
}

// A size that stays inside the file but cuts the image short: the image is listed with the size
// its field gives, and refused.
TEST(CheckedPackageTest, AnImageCutShortByItsSizeFieldIsRefused) {
    Bytes shortImage = Image(kImageUamc, 2000);
    PutLittleEndian32(shortImage, 96, 300);
    // The flag sits 32 bytes before the end of the image, so with a size of 300 it is looked for
    // at 268. Setting it to 1 asks for the body check, so the image cannot pass merely because the
    // check was switched off.
    shortImage[300 - 32] = 1;  // body check flag
    const CheckedPackage package = Check(shortImage);
    EXPECT_FALSE(package.Accepted());
    ASSERT_FALSE(package.Verdict().images.empty());
    const PackageImage& image = package.Verdict().images.front();
    EXPECT_EQ(image.slot, kImageUamc);
    EXPECT_EQ(image.size, 300u);
    EXPECT_NE(image.check, kCheckAccepted);
    EXPECT_EQ(image.version, L"");
    EXPECT_TRUE(FilledSlots(package).empty());
}

// The limit counts images, not filled slots: all seven are of one kind and would share a single
// slot.
TEST(CheckedPackageTest, ASeventhImageIsRefused) {
    Bytes all;
    std::uint32_t seventh = 0;
    for (int i = 1; i <= 7; ++i) {
        // Sizes run from 101 to 106 before the seventh image, which puts it at 600 + 21 = 621. The
        // versions "01" to "07" tell the images apart.
        const Bytes image = Image(kImageAgpf2, 100 + i, std::string{'0', static_cast<char>('0' + i)});
        if (i == 7) seventh = static_cast<std::uint32_t>(all.size());
        all.insert(all.end(), image.begin(), image.end());
    }
    const CheckedPackage package = Check(all);
    EXPECT_EQ(package.Verdict().problem, PackageProblem::TooManyImages);
    EXPECT_EQ(package.Verdict().problemOffset, seventh);
    ASSERT_EQ(package.Verdict().images.size(), static_cast<std::size_t>(kPackageSlotCount));
    // The list stops at the sixth image, whose version "06" is shown trimmed. The seventh is
    // reported by its offset alone.
    EXPECT_EQ(package.Verdict().images.back().version, L"6");
    EXPECT_TRUE(FilledSlots(package).empty());
}

}  // namespace
}  // namespace corvale
