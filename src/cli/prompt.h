#pragma once

#include <iosfwd>
#include <string>

namespace corvale::cli {

enum class Answer { Yes, No, EndOfInput };

// Asks a yes/no question on `out` and reads the answer from `in`. Only an answer starting
// with y or Y is a yes.
Answer AskYesNo(std::istream& in, std::ostream& out, const std::string& question);

}  // namespace corvale::cli
