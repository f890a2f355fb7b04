#include "cli/help_format.h"

#include <sstream>

namespace corvale::cli {

namespace {

// Where descriptions start beside their names, and the narrowest description column that keeps
// them readable there; a narrower terminal puts them under their names.
constexpr int kDescriptionColumn = 24;
constexpr int kNarrowestDescription = 30;
constexpr int kUnderNameColumn = 6;
// Where a name's continuation starts: left of the descriptions, right of the names.
constexpr int kNameContinuation = 4;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace

HelpFormatter::HelpFormatter(int columns) : columns_(columns) { column_width(kDescriptionColumn); }

std::string HelpFormatter::make_option(const CLI::Option* option, bool positional) const {
    // The parts CLI11 puts after the name: what the option takes, then what it needs and what
    // it excludes, each kept whole.
    const std::string opts = make_option_opts(option);
    std::vector<Field> name;
    std::size_t start = 0;
    for (const std::string& label : {get_label("Needs"), get_label("Excludes")}) {
        const std::size_t at = opts.find(" " + label + ":", start);
        if (at == std::string::npos) continue;
        name.push_back({opts.substr(start, at - start), " "});
        start = at + 1;
    }
    name.push_back({opts.substr(start), " "});
    name.front().text = "  " + make_option_name(option, positional) + name.front().text;
    return Entry(std::move(name), make_option_desc(option));
}

std::string HelpFormatter::make_subcommand(const CLI::App* command) const {
    return Entry({{"  " + command->get_display_name(true), ""}}, command->get_description());
}

std::string HelpFormatter::Entry(std::vector<Field> name, const std::string& description) const {
    const bool beside = columns_ <= 0 || columns_ - kDescriptionColumn >= kNarrowestDescription;
    const int column = beside ? kDescriptionColumn : kUnderNameColumn;
    const std::vector<std::string> head = LayOutFields(name, columns_, kNameContinuation);
    const std::vector<std::string> body = Lines(WrapText(description, columns_ > 0 ? columns_ - column : 0));
    const std::string indent(static_cast<std::size_t>(column), ' ');
    std::string out;
    std::size_t first = 0;
    if (head.size() == 1 && DisplayWidth(head.front()) < column && !body.empty()) {
        out = head.front() + std::string(static_cast<std::size_t>(column - DisplayWidth(head.front())), ' ') + body.front() + "\n";
        first = 1;
    } else {
        for (const std::string& line : head) out += line + "\n";
    }
    for (std::size_t i = first; i < body.size(); ++i) out += indent + body[i] + "\n";
    return out;
}

}  // namespace corvale::cli
