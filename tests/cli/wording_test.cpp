/*
 * Checks that one message renders in the set language, in English and in a named language.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/wording.h"
#include "tests/support/test_languages.h"
#include "texts/text_ids.h"

namespace corvale::cli {
namespace {

TEST(Wording, ShowsTheUserTheirLanguageAndScriptsEnglish) {
    SetLanguage(kLanguageJapanese);
    // The path itself contains {1}, which shows that inserted text is not searched for
    // placeholders again.
    const Wording message{text::kNoSuchFile, {"/tmp/{1}.bin"}};
    EXPECT_EQ(message.Shown(), "/tmp/{1}.bin: ファイルがありません");
    EXPECT_EQ(message.English(), "/tmp/{1}.bin: no such file");
    EXPECT_EQ(message.In(kLanguageChinese), "/tmp/{1}.bin：没有该文件");
    EXPECT_TRUE(Wording{}.empty());
    // The language outlives the test, so it is put back.
    SetLanguage(kLanguageEnglish);
}

}  // namespace
}  // namespace corvale::cli
