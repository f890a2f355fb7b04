#pragma once

#include <iosfwd>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/run_log.h"

// The steps of a run as they happen: with --verbose a line each with the wall-clock time
// (UTC) for people; with --json an event object per line for scripts; with --log the same
// lines as --verbose, dated, in the log file.
namespace corvale::cli {

class StepLog {
public:
    // `text`: where the verbose lines go, or null; `json`: where the events go, or null;
    // `record`: the --log file, or null.
    StepLog(std::ostream* text, std::ostream* json, RunLog* record = nullptr)
        : text_(text), json_(json), record_(record) {}
    // `event` names the step for scripts; `fields` add to it; `what` is the line for people
    // (none when empty).
    void Step(const std::string& event, nlohmann::json fields, const std::string& what);
    bool Json() const { return json_ != nullptr; }
    // A line the user was shown elsewhere (an error on standard error), for the --log file.
    void Record(const std::string& line) {
        if (record_ != nullptr) record_->Line(line);
    }

private:
    std::ostream* text_;
    std::ostream* json_;
    RunLog* record_;
};

}  // namespace corvale::cli
