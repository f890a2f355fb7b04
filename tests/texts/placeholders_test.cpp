#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "texts/placeholders.h"

namespace corvale {
namespace {

TEST(FillPlaceholders, PutsEachValueInItsPlaceOnce) {
    const struct {
        const char* pattern;
        std::vector<std::string> values;
        const char* filled;
    } cases[] = {
        {"{1}: no such file", {"a.bin"}, "a.bin: no such file"},
        {"{2} before {1}", {"one", "two"}, "two before one"},
        {"{1} and {1}", {"x"}, "x and x"},
        // A value is never read for places, so a path with braces stays as it is.
        {"file {1}", {"{2}{1}"}, "file {2}{1}"},
        {"{1}{2}", {"{", "2}"}, "{2}"},
        // Places with no value, and what only looks like a place, stay as written.
        {"{1} {2}", {"a"}, "a {2}"},
        {"{0} {10} {a} { 1} {1", {"v"}, "{0} {10} {a} { 1} {1"},
        {"", {"v"}, ""},
        {"{", {}, "{"},
    };
    for (const auto& c : cases) EXPECT_EQ(FillPlaceholders(c.pattern, c.values), c.filled) << c.pattern;
}

TEST(FillPlaceholders, FillsWideTextsAlike) {
    EXPECT_EQ(FillPlaceholders(std::wstring_view(L"{2} \u540e {1}"), {L"a", L"b"}), L"b \u540e a");
}

}  // namespace
}  // namespace corvale
