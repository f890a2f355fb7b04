#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "image_maker.h"
#include "package/firm_file.h"

namespace corvale {
namespace {

using Bytes = std::vector<std::uint8_t>;
using maker::Defect;
using maker::ImageSpec;

ImageSpec Spec(ImageKind kind, std::uint32_t size, std::string version = "3.14") {
    ImageSpec spec;
    spec.kind = kind;
    spec.size = size;
    spec.versionText = std::move(version);
    return spec;
}

ImageSpec WithDefect(ImageSpec spec, Defect defect) {
    spec.defect = defect;
    return spec;
}

Bytes Make(const ImageSpec& spec) {
    Bytes image = maker::MakeImage(spec);
    EXPECT_EQ(image.size(), spec.size) << maker::ValidateSpec(spec);
    return image;
}

// A made image with one change applied afterwards.
std::function<Bytes()> Changed(ImageSpec spec, std::function<void(Bytes&)> change) {
    return [spec, change] {
        Bytes image = Make(spec);
        change(image);
        return image;
    };
}

std::function<Bytes()> Made(ImageSpec spec) { return [spec] { return Make(spec); }; }

// A "TIPA" image laid out by hand: block marker at `m`, anchor at `q`.
Bytes HandTipa(std::uint32_t size, std::uint32_t m, std::uint32_t q) {
    Bytes image(size, 0xEE);
    std::memcpy(image.data(), "TIPA", 4);
    std::memcpy(image.data() + m, "\x01KWD", 4);
    const std::uint8_t anchor[] = {0x00, 0x40, 0x00, 0xC0};
    std::memcpy(image.data() + q, anchor, 4);
    std::memcpy(image.data() + q + 72, "MON19.87", 8);
    image[q + 80] = '2';
    return image;
}

Bytes Marked(std::uint32_t size, std::uint32_t offset, const char* mark) {
    Bytes image(size, 0);
    std::memcpy(image.data() + offset, mark, 4);
    return image;
}

constexpr std::uint32_t kFlagAt = 32;  // from the end

struct CheckCase {
    const char* name;
    std::function<Bytes()> make;
    int result;
    std::string version;  // raw checker text when accepted
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class CheckImageTest : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CheckImageTest, ResultKindVersionAndUnchangedBytes) {
    const CheckCase& c = GetParam();
    const Bytes original = c.make();
    // An exactly sized heap buffer, so a read past the end is caught by the sanitizers.
    auto buffer = std::make_unique<std::uint8_t[]>(original.size() + (original.empty() ? 1 : 0));
    std::copy(original.begin(), original.end(), buffer.get());
    const auto size = static_cast<std::uint32_t>(original.size());

    CFirmFile checker;
    EXPECT_EQ(checker.CheckImage(buffer.get(), size), c.result);
    EXPECT_TRUE(std::equal(original.begin(), original.end(), buffer.get()))
        << "the image bytes changed";

    std::uint32_t dataSize = 12345;
    const std::uint8_t* data = checker.GetData(&dataSize);
    if (c.result != kCheckAccepted) {
        EXPECT_EQ(checker.GetKind(), kImageNone);
        EXPECT_EQ(data, nullptr);
        return;
    }
    ImageKind expectedKind = kImageNone;
    for (const auto& info : kImageKinds) {
        if (info.markOffset + 4 <= original.size() &&
            std::memcmp(original.data() + info.markOffset, info.mark.data(), 4) == 0) {
            expectedKind = info.kind;
            break;
        }
    }
    if (expectedKind == kImageAgpf2 && original[7] == 3) expectedKind = kImageAgpf3;
    EXPECT_EQ(checker.GetKind(), expectedKind);
    ASSERT_EQ(dataSize, size);
    EXPECT_EQ(0, std::memcmp(data, original.data(), size));
    char text[8];
    checker.GetVersionText(text);
    char expected[8] = {};
    std::memcpy(expected, c.version.data(), c.version.size());
    EXPECT_EQ(0, std::memcmp(text, expected, 8)) << std::string(text, 8);
}

const CheckCase kCases[] = {
    // Every kind accepted, with its version text.
    {"TipaAccepted", Made(Spec(kImageTipa, 4096, "0005")), 0, "0005"},
    {"UamcAccepted", Made(Spec(kImageUamc, 8192)), 0, "3.14"},
    {"FwupAccepted", Made(Spec(kImageFwup, 8192, "123A")), 0, "123A"},
    {"FqiAccepted", Made(Spec(kImageFqi, 8192, "0.12")), 0, "0.12"},
    {"Agpf2Accepted", Made(Spec(kImageAgpf2, 300, "12")), 0, "12"},
    {"Agpf3Accepted", Made(Spec(kImageAgpf3, 12, "07")), 0, "07"},
    {"TipaAnchorLastInWindow", [] { return HandTipa(400, 20, 27); }, 0, "9.87"},

    // Body check.
    {"FlagZeroSkipsTheCheck",
     [] {
         ImageSpec s = WithDefect(Spec(kImageUamc, 4096), Defect::kWrongCheckValue);
         s.bodyCheckFlag = 0;
         s.scrambleFormat = 7;
         return Make(s);
     },
     0, "3.14"},
    {"AnyNonZeroFlagChecks",
     [] {
         ImageSpec s = WithDefect(Spec(kImageUamc, 4096), Defect::kWrongCheckValue);
         s.bodyCheckFlag = 0x8000;
         return Make(s);
     },
     kCheckBodyFailed, ""},
    {"ScrambleFormatOne",
     [] {
         ImageSpec s = Spec(kImageFwup, 4096);
         s.scrambleFormat = 1;
         return Make(s);
     },
     kCheckNotRecognised, ""},
    {"WrongCheckValue", Made(WithDefect(Spec(kImageFwup, 4096), Defect::kWrongCheckValue)),
     kCheckBodyFailed, ""},
    {"CorruptBody", Made(WithDefect(Spec(kImageFqi, 4096), Defect::kCorruptBody)),
     kCheckBodyFailed, ""},
    // Body lengths that are not whole words: the last word spills into the flag word.
    {"BodyCountRemainder1", Made(Spec(kImageFwup, 545)), 0, "3.14"},
    {"BodyCountRemainder2", Made(Spec(kImageFwup, 546)), 0, "3.14"},
    {"BodyCountRemainder3", Made(Spec(kImageFwup, 4099)), 0, "3.14"},
    {"BodyCountRemainder1WrongCheck",
     Made(WithDefect(Spec(kImageFwup, 545), Defect::kWrongCheckValue)), kCheckBodyFailed, ""},
    {"ShortestCheckedImage", Made(Spec(kImageUamc, 544)), 0, "3.14"},

    // Size limits: exactly at the limit, and one byte over.
    {"UamcAtLimit", Made(Spec(kImageUamc, 5242880)), 0, "3.14"},
    {"UamcOverLimit", Made(Spec(kImageUamc, 5242881)), kCheckNotRecognised, ""},
    {"FwupAtLimit", Made(Spec(kImageFwup, 524288)), 0, "3.14"},
    {"FwupOverLimit", Made(Spec(kImageFwup, 524289)), kCheckNotRecognised, ""},
    {"FqiAtLimit", Made(Spec(kImageFqi, 3145728)), 0, "3.14"},
    {"FqiOverLimit", Made(Spec(kImageFqi, 3145729)), kCheckNotRecognised, ""},
    {"TipaAtLimit", Made(Spec(kImageTipa, 524288)), 0, "3.14"},
    {"TipaOverLimit", Made(Spec(kImageTipa, 524289)), kCheckNotRecognised, ""},
    {"AgpfAtLimit", Made(Spec(kImageAgpf2, 524288, "99")), 0, "99"},
    {"AgpfOverLimit", Made(Spec(kImageAgpf3, 524289, "99")), kCheckNotRecognised, ""},

    // Marks and identification block.
    {"NoMark", [] { return Bytes(1000, 0); }, kCheckNotRecognised, ""},
    {"AgpfUnknownSubtype", Changed(Spec(kImageAgpf2, 100, "12"), [](Bytes& b) { b[7] = 4; }),
     kCheckNotRecognised, ""},
    {"TipaWithoutBlock",
     Changed(Spec(kImageTipa, 4096), [](Bytes& b) { b[maker::kTipaBlockOffset] = 0x02; }),
     kCheckNotRecognised, ""},
    {"TipaWithoutMon1",
     Changed(Spec(kImageTipa, 4096), [](Bytes& b) { b[maker::kTipaBlockOffset + 4 + 75] = '2'; }),
     kCheckNotRecognised, ""},
    {"TipaRevisionNotTwo",
     Changed(Spec(kImageTipa, 4096), [](Bytes& b) { b[maker::kTipaBlockOffset + 4 + 80] = '3'; }),
     kCheckNotRecognised, ""},
    {"TipaAnchorOutsideWindow", [] { return HandTipa(400, 20, 28); }, kCheckNotRecognised, ""},

    // Too short for the fields that would be read.
    {"Empty", [] { return Bytes(); }, kCheckNotRecognised, ""},
    {"TipaMarkOnly", [] { return Marked(4, 0, "TIPA"); }, kCheckNotRecognised, ""},
    {"TipaBlockCutShort",
     [] {
         Bytes b = Make(Spec(kImageTipa, 149));
         b.pop_back();
         return b;
     },
     kCheckNotRecognised, ""},
    {"TipaMarkerAtTheVeryEnd",
     [] {
         Bytes b = Marked(200, 0, "TIPA");
         std::memcpy(b.data() + 196, "\x01KWD", 4);
         return b;
     },
     kCheckNotRecognised, ""},
    {"TipaMarkerCutByTheEnd",
     [] {
         Bytes b = Marked(200, 0, "TIPA");
         std::memcpy(b.data() + 197, "\x01KW", 3);
         return b;
     },
     kCheckNotRecognised, ""},
    {"TipaAnchorCutByTheEnd",
     [] {
         Bytes b = Marked(200, 0, "TIPA");
         std::memcpy(b.data() + 190, "\x01KWD\x00\x40\x00\xC0\x00\x40", 10);
         return b;
     },
     kCheckNotRecognised, ""},
    {"AgpfHeaderCutShort",
     [] {
         Bytes b = Marked(11, 0, "AGPF");
         b[7] = 2;
         return b;
     },
     kCheckNotRecognised, ""},
    {"Offset64HeaderCutShort", [] { return Marked(99, 64, "UAMC"); }, kCheckNotRecognised, ""},
    {"Offset64HeaderOnlyWithoutCheck", [] { return Marked(100, 64, "FQI "); }, 0, ""},
    {"TooShortForTheBodyCheck",
     [] {
         Bytes b = Marked(543, 64, "UAMC");
         b[b.size() - kFlagAt] = 1;
         return b;
     },
     kCheckNotRecognised, ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, CheckImageTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CheckImage, NullImageIsNotRecognised) {
    CFirmFile checker;
    EXPECT_EQ(checker.CheckImage(nullptr, 100), kCheckNotRecognised);
}

TEST(CheckImage, ALaterRejectionForgetsTheEarlierImage) {
    Bytes good = Make(Spec(kImageFwup, 2048));
    Bytes bad = Make(WithDefect(Spec(kImageFwup, 2048), Defect::kWrongCheckValue));
    CFirmFile checker;
    ASSERT_EQ(checker.CheckImage(good.data(), 2048), 0);
    EXPECT_EQ(checker.CheckImage(bad.data(), 2048), kCheckBodyFailed);
    EXPECT_EQ(checker.GetKind(), kImageNone);
    EXPECT_EQ(checker.GetData(), nullptr);
}

struct ModuleCase {
    const char* name;
    std::function<Bytes()> make;
    int result;
};

TEST(CheckModuleImage, Cases) {
    const ModuleCase cases[] = {
        {"valid", [] { return maker::MakeModuleImage(0x01020304, 1000, 5); }, 0},
        {"empty payload", [] { return maker::MakeModuleImage(7, 0, 5); }, 0},
        {"payload at limit", [] { return maker::MakeModuleImage(7, 1048576, 5); }, 0},
        {"payload over limit", [] { return maker::MakeModuleImage(7, 1048577, 5); },
         kCheckNotRecognised},
        {"buffer one byte longer",
         [] {
             Bytes b = maker::MakeModuleImage(7, 1000, 5);
             b.push_back(0);
             return b;
         },
         kCheckNotRecognised},
        {"buffer one byte shorter",
         [] {
             Bytes b = maker::MakeModuleImage(7, 1000, 5);
             b.pop_back();
             return b;
         },
         kCheckNotRecognised},
        {"wrong format text",
         [] {
             Bytes b = maker::MakeModuleImage(7, 1000, 5);
             b[19] = '1';
             return b;
         },
         kCheckNotRecognised},
        {"wrong mark",
         [] {
             Bytes b = maker::MakeModuleImage(7, 1000, 5);
             b[0] = 'X';
             return b;
         },
         kCheckNotRecognised},
        {"header cut short", [] { return Marked(23, 0, "SIAM"); }, kCheckNotRecognised},
        {"length wraps around",
         [] {
             Bytes b = maker::MakeModuleImage(7, 8, 5);
             const std::uint32_t huge = 0xFFFFFFF0u;  // + 24 wraps to 8
             std::memcpy(b.data() + 20, &huge, 4);
             return b;
         },
         kCheckNotRecognised},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes image = c.make();
        auto buffer = std::make_unique<std::uint8_t[]>(image.size());
        std::memcpy(buffer.get(), image.data(), image.size());
        CFirmFile checker;
        ASSERT_EQ(checker.CheckModuleImage(buffer.get(), static_cast<std::uint32_t>(image.size())),
                  c.result);
        if (c.result != 0) {
            EXPECT_EQ(checker.GetKind(), kImageNone);
            continue;
        }
        EXPECT_EQ(checker.GetKind(), kImageModule);
        std::uint32_t payload = 0;
        const std::uint8_t* data = checker.GetData(&payload);
        ASSERT_EQ(payload, image.size() - 24);
        EXPECT_EQ(0, std::memcmp(data, image.data() + 24, payload));
        const std::uint32_t number = (std::uint32_t{image[4]} << 24) | (image[5] << 16) |
                                     (image[6] << 8) | image[7];
        EXPECT_EQ(checker.GetModuleNumber(), number);
    }
}

}  // namespace
}  // namespace corvale
