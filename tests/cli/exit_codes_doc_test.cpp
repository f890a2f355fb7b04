// The exit codes are documented where scripts' authors look: the README, the rollout guide and
// the Windows archive's README.txt must say what the program's own table says, code by code.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "cli/exit_codes.h"

namespace {

// The file with every run of blanks and line breaks made one blank, so that wrapped text reads
// as one line.
std::string Flattened(const char* path) {
    std::ifstream file(path);
    std::istringstream text(std::string(std::istreambuf_iterator<char>(file), {}));
    std::string flat;
    for (std::string word; text >> word;) flat += (flat.empty() ? "" : " ") + word;
    return flat;
}

TEST(ExitCodesDocTest, EveryCodeIsDocumentedAsTheProgramsTableSaysIt) {
    const std::string readme = Flattened(CORVALE_SOURCE_README);
    const std::string guide = Flattened(CORVALE_ROLLOUT_GUIDE);
    const std::string archiveReadme = Flattened(CORVALE_ARCHIVE_README);
    ASSERT_FALSE(readme.empty());
    ASSERT_FALSE(guide.empty());
    ASSERT_FALSE(archiveReadme.empty());
    for (const corvale::cli::ExitCodeRow& row : corvale::cli::kExitCodes) {
        SCOPED_TRACE(row.code);
        const std::string code = std::to_string(row.code);
        const std::string markdownRow = "| " + code + " | `" + row.name + "` | " + row.description + " |";
        EXPECT_NE(readme.find(markdownRow), std::string::npos);
        EXPECT_NE(guide.find(markdownRow), std::string::npos);
        EXPECT_NE(archiveReadme.find(" " + code + " " + row.name + " " + row.description), std::string::npos);
    }
}

}  // namespace
