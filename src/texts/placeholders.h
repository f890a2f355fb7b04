#pragma once

#include <string>
#include <string_view>
#include <vector>

// Texts with places for values: {1}, {2}... (n from 1 to 9) stand for values[n - 1].
namespace corvale {

// `pattern` with each place replaced by its value. A value goes in as it is: braces inside it
// are never read as places. A place with no value stays as written.
std::string FillPlaceholders(std::string_view pattern, const std::vector<std::string>& values);
std::wstring FillPlaceholders(std::wstring_view pattern, const std::vector<std::wstring>& values);

}  // namespace corvale
