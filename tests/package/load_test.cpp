/*
 * Exercises FirmwarePackage::Load, which splits a package into images and stores each in the slot
 * of its kind. Unlike the checked package, Load keeps images that fail their check and reports
 * true once something was stored; a failure shows in the version text instead. The fixture owns
 * the package under test, and its helpers load bytes and compare the slots. Tests that load more
 * than once call ReleaseAll in between, so that slots from an earlier load cannot satisfy a later
 * expectation.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "image_maker.h"
#include "package/firmware_package.h"

namespace corvale {
namespace {

using Bytes = std::vector<std::uint8_t>;
using maker::Defect;
using maker::ImageSpec;

// The seed follows the size, so the same arguments describe the same image each time. A rejected
// spec is reported through the size comparison, without ending the test.
Bytes Image(ImageKind kind, std::uint32_t size, std::string version = "3.14",
            Defect defect = Defect::kNone) {
    ImageSpec spec;
    spec.kind = kind;
    spec.size = size;
    spec.versionText = std::move(version);
    spec.defect = defect;
    spec.seed = size;
    Bytes image = maker::MakeImage(spec);
    EXPECT_EQ(image.size(), size) << maker::ValidateSpec(spec);
    return image;
}

// Images are laid end to end without gaps, so the split has to find each start from the sizes of
// the images before it.
Bytes Join(std::initializer_list<Bytes> images) {
    Bytes package;
    for (const auto& image : images) package.insert(package.end(), image.begin(), image.end());
    return package;
}

void PutLittleEndian32(Bytes& bytes, std::size_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Loads from an exactly sized heap copy (so the sanitizers see any read past the end) and
// checks that the buffer comes back unchanged.
class LoadTest : public ::testing::Test {
protected:
    bool Load(const Bytes& bytes) {
        // An empty package still gets a real one-byte buffer but is passed with size 0. The null
        // pointer has its own test, NullBufferFillsNothing.
        auto buffer = std::make_unique<std::uint8_t[]>(bytes.empty() ? 1 : bytes.size());
        std::copy(bytes.begin(), bytes.end(), buffer.get());
        const bool loaded = package.Load(buffer.get(), static_cast<std::uint32_t>(bytes.size()));
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), buffer.get()));
        return loaded;
    }

    std::vector<int> FilledSlots() const {
        std::vector<int> filled;
        for (int kind = 0; kind < kPackageSlotCount; ++kind) {
            if (package.slots[kind].IsFilled()) filled.push_back(kind);
        }
        return filled;
    }

    // A failed ASSERT_ leaves this helper but not the test. The sizes are compared first so that
    // memcmp stays inside the stored image.
    void ExpectSlot(int kind, const Bytes& image, const std::wstring& version) {
        SCOPED_TRACE(kind);
        const PackageSlot& slot = package.slots[kind];
        ASSERT_TRUE(slot.IsFilled());
        ASSERT_EQ(slot.size, image.size());
        EXPECT_EQ(0, std::memcmp(slot.image.get(), image.data(), image.size()));
        EXPECT_EQ(slot.versionText, version);
    }

    FirmwarePackage package;
};

TEST_F(LoadTest, OneImageFillingThePackage) {
    const Bytes uamc = Image(kImageUamc, 10000);
    EXPECT_TRUE(Load(uamc));
    EXPECT_EQ(FilledSlots(), std::vector<int>{1});
    ExpectSlot(1, uamc, L"3.14");
}

TEST_F(LoadTest, EveryKindInOnePackageWithTrimmedVersions) {
    const Bytes agpf2 = Image(kImageAgpf2, 500, "01");
    const Bytes agpf3 = Image(kImageAgpf3, 600, "10");
    const Bytes uamc = Image(kImageUamc, 3000, "0005");
    const Bytes fwup = Image(kImageFwup, 2000, "0.12");
    const Bytes fqi = Image(kImageFqi, 1000, "0012");
    const Bytes tipa = Image(kImageTipa, 700, "123A");
    EXPECT_TRUE(Load(Join({agpf2, agpf3, uamc, fwup, fqi, tipa})));
    // Literal slot numbers pin the order TIPA, UAMC, FWUP, FQI, AGPF2, AGPF3, so renumbering the
    // kinds would fail here. TIPA comes last in the package because it takes everything behind it.
    ExpectSlot(0, tipa, L"123A");
    ExpectSlot(1, uamc, L"5");
    ExpectSlot(2, fwup, L"0.12");
    ExpectSlot(3, fqi, L"12");
    ExpectSlot(4, agpf2, L"1");
    ExpectSlot(5, agpf3, L"10");
}

TEST_F(LoadTest, TheLaterImageOfAKindWins) {
    const Bytes first = Image(kImageFwup, 1000, "1.00");
    const Bytes second = Image(kImageFwup, 1200, "2.00");
    EXPECT_TRUE(Load(Join({first, second})));
    EXPECT_EQ(FilledSlots(), std::vector<int>{2});
    ExpectSlot(2, second, L"2.00");
}

TEST_F(LoadTest, AFailingImageFillsItsSlotAndKeepsTheOldVersionText) {
    const Bytes good = Image(kImageFwup, 1000, "1.00");
    const Bytes bad = Image(kImageFwup, 1200, "2.00", Defect::kWrongCheckValue);
    // True although the second image fails its check. The slot then holds the bytes of the bad
    // image next to the version of the good one, so a version text does not prove that the stored
    // image passed.
    EXPECT_TRUE(Load(Join({good, bad})));
    ExpectSlot(2, bad, L"1.00");

    package.ReleaseAll();
    // After ReleaseAll there is no earlier text to keep, so the same bad image leaves the version
    // empty.
    EXPECT_TRUE(Load(bad));
    ExpectSlot(2, bad, L"");
}

TEST_F(LoadTest, OnlySixImagesAreRead) {
    Bytes all;
    for (int i = 1; i <= 7; ++i) {
        const Bytes image = Image(kImageAgpf2, 100 + i, std::string{'0', static_cast<char>('0' + i)});
        all.insert(all.end(), image.begin(), image.end());
    }
    // The seventh image is skipped without an error. All share one slot and the last one read
    // wins, so version "6" shows that reading stopped after the sixth.
    EXPECT_TRUE(Load(all));
    EXPECT_EQ(package.slots[kImageAgpf2].versionText, L"6");
}

TEST_F(LoadTest, TipaTakesTheRestOfThePackage) {
    const Bytes uamc = Image(kImageUamc, 2000);
    const Bytes tipa = Image(kImageTipa, 1500, "0.99");
    const Bytes fwup = Image(kImageFwup, 1000);
    EXPECT_TRUE(Load(Join({uamc, tipa, fwup})));
    EXPECT_EQ(FilledSlots(), (std::vector<int>{0, 1}));
    // Slot 0 holds 1500 + 1000 = 2500 bytes, and the FWUP image inside it fills no slot.
    ExpectSlot(0, Join({tipa, fwup}), L"0.99");
}

TEST_F(LoadTest, AnUnrecognisedImageEndsTheSplit) {
    const Bytes uamc = Image(kImageUamc, 2000);
    const Bytes fwup = Image(kImageFwup, 1000);
    Bytes unknownAgpf = Image(kImageAgpf2, 300, "12");
    // Byte 7 selects the AGPF slot, and no slot takes 9.
    unknownAgpf[7] = 9;
    // The split does not search past bytes it cannot place: the FWUP image at 2200 is ignored,
    // while the UAMC image before them stays loaded.
    EXPECT_TRUE(Load(Join({uamc, Bytes(200, 0x55), fwup})));
    EXPECT_EQ(FilledSlots(), std::vector<int>{1});

    package.ReleaseAll();
    EXPECT_TRUE(Load(Join({uamc, unknownAgpf, fwup})));
    EXPECT_EQ(FilledSlots(), std::vector<int>{1});

    package.ReleaseAll();
    // With nothing stored before the unknown bytes, Load returns false, even though a good image
    // follows them.
    EXPECT_FALSE(Load(Join({Bytes(200, 0x55), uamc})));
    EXPECT_TRUE(FilledSlots().empty());
}

TEST_F(LoadTest, MalformedSizesNeverReadPastTheEnd) {
    const Bytes uamc = Image(kImageUamc, 2000);
    struct Case {
        const char* name;
        Bytes package;
    };
    auto withUamcSize = [&](std::uint32_t size) {
        Bytes b = uamc;
        PutLittleEndian32(b, 96, size);
        return b;
    };
    // The declared body length and the real buffer length are chosen apart, so a header can
    // promise more than the buffer holds.
    auto agpfWithBody = [](std::uint32_t body, std::size_t actual) {
        Bytes b(actual, 0);
        std::memcpy(b.data(), "AGPF", 4);
        b[7] = 2;
        PutLittleEndian32(b, 8, body);
        return b;
    };
    const Bytes agpfHeader = agpfWithBody(0, 12);
    // Each case is refused before anything is stored. A body of 100 needs 112 bytes and gets 111;
    // 0xFFFFFFF8 + 12 wraps to 4 in 32 bits and would pass a plain comparison with 40.
    const Case cases[] = {
        {"size one past the end", withUamcSize(2001)},
        {"size far past the end", withUamcSize(0xFFFFFFFF)},
        {"size 0", withUamcSize(0)},
        {"size shorter than the header", withUamcSize(99)},
        {"AGPF body past the end", agpfWithBody(100, 111)},
        {"AGPF body length wraps", agpfWithBody(0xFFFFFFF8, 40)},
        {"AGPF header cut short", Bytes(agpfHeader.begin(), agpfHeader.begin() + 11)},
        {"offset-64 header cut short", Bytes(uamc.begin(), uamc.begin() + 99)},
        {"three bytes", Bytes{'T', 'I', 'P'}},
        {"empty", Bytes{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        package.ReleaseAll();
        EXPECT_FALSE(Load(c.package));
        EXPECT_TRUE(FilledSlots().empty());
    }

    // A size that stays inside the package but cuts the image short: stored, check fails.
    package.ReleaseAll();
    // 300 is below the real 2000 bytes, so the split accepts it and stores 300 bytes. The flag is
    // then looked for at 300 - 32 = 268 and is set there so that the body check is asked for.
    Bytes shortImage = withUamcSize(300);
    shortImage[300 - 32] = 1;  // body check flag
    EXPECT_TRUE(Load(shortImage));
    EXPECT_EQ(package.slots[1].size, 300u);
    EXPECT_EQ(package.slots[1].versionText, L"");
}

TEST_F(LoadTest, NullBufferFillsNothing) {
    // The size is deliberately not zero, so the pointer itself must be tested before any read.
    EXPECT_FALSE(package.Load(nullptr, 100));
    EXPECT_TRUE(FilledSlots().empty());
}

TEST_F(LoadTest, TheDefaultPackage) {
    const Bytes defaultPackage = maker::MakeDefaultPackage();
    ASSERT_EQ(defaultPackage.size(), 3031864u);
    EXPECT_TRUE(Load(defaultPackage));
    EXPECT_EQ(FilledSlots(), (std::vector<int>{1, 2}));
    // 2741192 is both the size of UAMC and the offset of FWUP, which takes the remaining 290672
    // bytes.
    ExpectSlot(1, Bytes(defaultPackage.begin(), defaultPackage.begin() + 2741192), L"3.14");
    ExpectSlot(2, Bytes(defaultPackage.begin() + 2741192, defaultPackage.end()), L"3.14");
    EXPECT_EQ(package.slots[1].image[256], 2);                               // scramble format
    EXPECT_EQ(package.slots[1].image[2741192 - 32], 1);                      // body check flag
    EXPECT_EQ(package.slots[2].image[290672 - 32], 1);
}

}  // namespace
}  // namespace corvale
