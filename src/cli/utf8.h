#pragma once

#include <string>

namespace corvale::cli {

// UTF-8 for the terminal from the program's wide texts (UTF-16 on Windows, UTF-32 elsewhere).
std::string ToUtf8(const std::wstring& text);

}  // namespace corvale::cli
