/*
 * Puts a question and sorts the reply line into three answers, keeping a closed input apart from a
 * no.
 */
#include "cli/prompt.h"

#include <istream>
#include <ostream>

namespace corvale::cli {

Answer AskYesNo(std::istream& in, std::ostream& out, const std::string& question) {
    out << question << " [y/N] " << std::flush;
    std::string answer;
    if (!std::getline(in, answer)) {
        out << '\n';
        return Answer::EndOfInput;
    }
    // Leading blanks are skipped: "  yes" is a yes, an empty line a no.
    auto first = answer.find_first_not_of(" \t");
    return first != std::string::npos && (answer[first] == 'y' || answer[first] == 'Y') ? Answer::Yes : Answer::No;
}

}  // namespace corvale::cli
