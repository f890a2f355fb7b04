#pragma once

#include <string>

// Lines broken at blanks to fit a terminal. Widths count characters as a terminal shows
// them: a CJK character takes two columns.
namespace corvale::cli {

// Display width of UTF-8 text.
int DisplayWidth(const std::string& text);

// Each line of `text` that is wider than `width` is broken at blanks (or, in text without
// blanks, between characters); continuation lines keep the line's indentation, and a line of
// the form "  name   description" continues under its description. Width 0: unchanged.
std::string WrapText(const std::string& text, int width);

}  // namespace corvale::cli
