/*
 * Builds the command table at compile time, one handler instance per number, and finds handlers in
 * it by number.
 */
#include "link/connection/command_table.h"

#include <cstddef>
#include <utility>

#include "commands/command_catalogue.h"
#include "commands/command_exchange.h"

namespace corvale {

namespace {

// The number is a template argument because a CommandHandler is a plain function pointer and
// cannot carry it.
template <int Number>
int CatalogueHandler(ReportLink& link, CommandParams* params) {
    return RunCommand(link, params, *CatalogueDescriptor(Number));
}

template <std::size_t... Numbers>
constexpr std::array<CommandEntry, kCommandCount> MakeTable(std::index_sequence<Numbers...>) {
    // The pack expands in order, so index equals number: entry 5 is {5, &CatalogueHandler<5>}.
    return {{{static_cast<int>(Numbers), &CatalogueHandler<static_cast<int>(Numbers)>}...}};
}

constexpr std::array<CommandEntry, kCommandCount> kCommandTable = MakeTable(std::make_index_sequence<kCommandCount>{});

}  // namespace

const std::array<CommandEntry, kCommandCount>& CommandTable() { return kCommandTable; }

CommandHandler FindCommandHandler(int commandId) {
    CommandHandler found = nullptr;
    // No early exit: a match is kept and the scan goes on; -1 or 167 matches nothing.
    for (const CommandEntry& entry : kCommandTable) {
        if (entry.number == commandId) found = entry.handler;
    }
    return found;
}

}  // namespace corvale
