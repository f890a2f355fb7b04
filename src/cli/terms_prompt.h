#pragma once

#include "cli/failure_log.h"

// The terms of use before an update that asks questions.
namespace corvale::cli {

// Shows the terms, wrapped to the terminal and a screenful at a time, and asks to accept
// them; false (after the error) when they were declined or not answered.
bool AcceptTerms(FailureLog& failures);

}  // namespace corvale::cli
