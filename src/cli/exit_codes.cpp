/*
 * Builds the exit code part of the help in two passes over the table: one finds the longest name,
 * the other pads names to it.
 */
#include "cli/exit_codes.h"

#include <algorithm>
#include <cstring>

namespace corvale::cli {

std::string ExitCodesHelp() {
    std::size_t nameWidth = 0;
    for (const ExitCodeRow& row : kExitCodes) nameWidth = std::max(nameWidth, std::strlen(row.name));
    std::string help = "Exit codes:";
    for (const ExitCodeRow& row : kExitCodes) {
        std::string name = row.name;
        name.resize(nameWidth, ' ');
        help += "\n  " + std::to_string(row.code) + "  " + name + "  " + row.description;
    }
    return help;
}

}  // namespace corvale::cli
