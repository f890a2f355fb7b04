#pragma once

#include "commands/command_catalogue.h"
#include "commands/command_params.h"

// What runs one command on a connection: its parameter block, held for the caller from
// filling it to reading the results, and the run itself. The connection's CommandScope is
// one; the typed commands (typed_commands.h) fill and read the block through it.
namespace corvale {

class CommandRunner {
public:
    virtual CommandParams& params() = 0;
    // The command's result (0 when it succeeded).
    virtual int Execute(Command command) = 0;

protected:
    ~CommandRunner() = default;
};

}  // namespace corvale
