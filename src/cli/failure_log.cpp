/*
 * Prints each failure at once and keeps the newest for the JSON. Fail and FailAsIs clear the
 * system cause and the attachments, so they come before the TellSystemCause and Attach calls that
 * belong to them.
 */
#include "cli/failure_log.h"

#include <iostream>

#include "texts/text_ids.h"

namespace corvale::cli {

void FailureLog::Fail(const Wording& why) {
    lastError_ = why.English();
    lastSystemError_ = {};
    attached_ = nlohmann::json::object();
    std::cerr << Text(text::kErrorLine, {why.Shown()}) << std::endl;
}

void FailureLog::FailAsIs(const std::string& why) {
    lastError_ = why;
    lastSystemError_ = {};
    attached_ = nlohmann::json::object();
    std::cerr << Text(text::kErrorLine, {why}) << std::endl;
}

void FailureLog::TellSystemCause(const HidSystemError& cause) {
    if (!cause.Known()) return;
    if (!lastSystemError_.Known()) lastSystemError_ = cause;
    std::cerr << Text(text::kSystemSaid, {cause.text, std::to_string(cause.code)}) << std::endl;
}

void FailureLog::Attach(const std::string& key, nlohmann::json value) { attached_[key] = std::move(value); }

nlohmann::json FailureLog::ErrorJson(int exitCode) const {
    nlohmann::json error = {{"error", {{"message", lastError_}, {"exitCode", exitCode}}}};
    if (lastSystemError_.Known()) error["error"]["system"] = SystemJson(lastSystemError_);
    // Merged last and beside the message, so an attached key named "message", "exitCode" or
    // "system" would replace the entry already there.
    error["error"].update(attached_);
    return error;
}

nlohmann::json SystemJson(const HidSystemError& cause) { return {{"code", cause.code}, {"text", cause.text}}; }

}  // namespace corvale::cli
