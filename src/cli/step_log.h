#pragma once

#include <iosfwd>
#include <string>

#include <nlohmann/json.hpp>

// The steps of a run as they happen: with --verbose a line each with the wall-clock time
// (UTC) for people; with --json an event object per line for scripts.
namespace corvale::cli {

class StepLog {
public:
    // `text`: where the verbose lines go, or null; `json`: where the events go, or null.
    StepLog(std::ostream* text, std::ostream* json) : text_(text), json_(json) {}
    // `event` names the step for scripts; `fields` add to it; `what` is the line for people
    // (none when empty).
    void Step(const std::string& event, nlohmann::json fields, const std::string& what);
    bool Json() const { return json_ != nullptr; }

private:
    std::ostream* text_;
    std::ostream* json_;
};

}  // namespace corvale::cli
