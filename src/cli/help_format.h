#pragma once

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/text_wrap.h"

namespace corvale::cli {

// --help laid out for a terminal `columns` wide (0: no limit, CLI11's own layout). Each option
// and command is an entry: its name, with its argument and what it needs or excludes, and its
// description in a column of its own. A name is broken only between those parts and a
// description only between words; in a narrow terminal the description goes under the name.
class HelpFormatter : public CLI::Formatter {
public:
    explicit HelpFormatter(int columns);
    std::string make_option(const CLI::Option* option, bool positional) const override;
    std::string make_subcommand(const CLI::App* command) const override;

private:
    std::string Entry(std::vector<Field> name, const std::string& description) const;

    int columns_;
};

}  // namespace corvale::cli
