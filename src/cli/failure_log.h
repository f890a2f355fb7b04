#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "cli/wording.h"
#include "link/hid/hid_system_error.h"

// Why a run failed: each failure is said on standard error in the user's language as it
// happens, and the last one is kept in English, with the system's cause behind it, for the
// JSON error object that ends a failed run with --json.
namespace corvale::cli {

class FailureLog {
public:
    // "error: ..." in the user's language.
    void Fail(const Wording& why);
    // Words that come in one language only, such as the command-line parser's.
    void FailAsIs(const std::string& why);
    // The system's own words under the line they explain; the first is kept for the JSON.
    void TellSystemCause(const HidSystemError& cause);
    // What scripts need beside the message, under `key` of the last failure's error object.
    void Attach(const std::string& key, nlohmann::json value);

    // {"error": {"message": ..., "exitCode": ..., "system": ..., and what was attached}}
    nlohmann::json ErrorJson(int exitCode) const;

private:
    std::string lastError_;
    HidSystemError lastSystemError_;
    nlohmann::json attached_ = nlohmann::json::object();
};

// {"code": ..., "text": ...}
nlohmann::json SystemJson(const HidSystemError& cause);

}  // namespace corvale::cli
