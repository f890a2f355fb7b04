/*
 * Pins how version texts are read, trimmed and made printable, with pairs of input and expected
 * output. Each table loop streams its input into the failure message, so a failing entry names
 * itself.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "package/version_text.h"

namespace corvale {
namespace {

struct NumberCase {
    const wchar_t* text;
    std::uint32_t number;
};

TEST(VersionTextToNumber, Examples) {
    // A text of exactly four characters gives one byte per character, the digits by value: "3.14"
    // packs as 03 01 04 00 with the dot dropped, and "123A" as 01 02 03 41 with the letter's code
    // last. Other shapes give 0, among them a digit outside ASCII.
    const NumberCase cases[] = {
        {L"3.14", 0x03010400}, {L"123A", 0x01020341}, {L"000z", 0x0000007A},
        {L"9.99", 0x09090900}, {L"3.1", 0},           {L"31.4", 0},
        {L"12", 0},            {L"", 0},              {L"3.14 ", 0},
        {L"a.14", 0},          {L"3.1x", 0},          {L"12AB", 0},
        {L"123.", 0},          {L"1234", 0},          {L"\x0663.14", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(VersionTextToNumber(c.text), c.number) << c.text;
    EXPECT_EQ(VersionTextToNumber(static_cast<const wchar_t*>(nullptr)), 0u);
}

TEST(VersionText, LeadingZerosBeforeADigitAreDropped) {
    const std::pair<const char*, const char*> cases[] = {
        {"0005", "5"}, {"0.12", "0.12"}, {"0012", "12"}, {"3.14", "3.14"},
        {"0000", "0"}, {"01", "1"},      {"0A12", "0A12"}, {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(TrimVersionZeros(in), out) << in;
}

TEST(VersionText, SlotTextStopsAtTheFirstZeroOfTheFourBytes) {
    const char agpf[8] = {'0', '7', 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(SlotVersionText(agpf), L"7");
    const char full[8] = {'3', '.', '1', '4', 'X', 'Y', 0, 0};
    EXPECT_EQ(SlotVersionText(full), L"3.14");
    const char empty[8] = {};
    EXPECT_EQ(SlotVersionText(empty), L"");
}

// The texts come from a package file or a device, and are printed on a terminal.
TEST(VersionText, ControlCharactersShowAsQuestionMarks) {
    // The literal is split after \x7f because a hex escape would otherwise take the 2 as a further
    // digit.
    const std::pair<const char*, const wchar_t*> cases[] = {
        {"3\n14", L"3?14"}, {"\x1b[2J", L"?[2J"}, {"1.\x7f" "2", L"1.?2"}, {"\t", L"?"},
    };
    for (const auto& [in, out] : cases) {
        char bytes[8] = {};
        std::copy(in, in + std::strlen(in), bytes);
        EXPECT_EQ(VersionTextFromBytes(bytes), out) << in;
    }
}

}  // namespace
}  // namespace corvale
