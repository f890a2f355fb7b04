#pragma once

#include <string>
#include <vector>

// Lines broken at blanks to fit a terminal. Widths count characters as a terminal shows
// them: a CJK character takes two columns.
namespace corvale::cli {

// Display width of UTF-8 text.
int DisplayWidth(const std::string& text);

// Each line of `text` that is wider than `width` is broken at blanks (or, in text without
// blanks, between characters); continuation lines keep the line's indentation, and a line of
// the form "  name   description" continues under its description. Width 0: unchanged.
std::string WrapText(const std::string& text, int width);

// One field of a line that is broken only between fields, and what stands before it when it
// follows another on the same line.
struct Field {
    std::string text;
    std::string gap;
};

// `fields` on as few lines of `width` as they take, never broken inside one; continuation lines
// start `indent` columns in, and a field wider than a line on its own is broken as WrapText
// breaks it. Width 0: one line.
std::vector<std::string> LayOutFields(const std::vector<Field>& fields, int width, int indent);

// Each line of `text` that is wider than `width` broken between its fields, which are
// separated by two or more blanks or follow a list's comma, semicolon or full stop (", ",
// "; ", "、", "，", "；", "。"): "normal  /dev/hidraw3  serial CV0001" or "Image UAMC:
// package 3.14, device 3.12". Continuation lines start two columns in. Width 0: unchanged.
std::string WrapFields(const std::string& text, int width);

}  // namespace corvale::cli
