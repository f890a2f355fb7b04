#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/wording.h"
#include "texts/text_ids.h"

namespace corvale::cli {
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

TEST(Wording, ShowsTheUserTheirLanguageAndScriptsEnglish) {
    SetLanguage(kLanguageJapanese);
    const Wording message{text::kNoSuchFile, {"/tmp/{1}.bin"}};
    EXPECT_EQ(message.Shown(), "/tmp/{1}.bin: ファイルがありません");
    EXPECT_EQ(message.English(), "/tmp/{1}.bin: no such file");
    EXPECT_EQ(message.In(kLanguageChinese), "/tmp/{1}.bin：没有该文件");
    EXPECT_TRUE(Wording{}.empty());
    SetLanguage(kLanguageEnglish);
}

}  // namespace
}  // namespace corvale::cli
