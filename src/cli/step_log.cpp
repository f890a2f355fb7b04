/*
 * Fans each step out to whichever of three sinks is set; a step without words reaches the JSON one
 * alone.
 */
#include "cli/step_log.h"

#include <ostream>

#include "cli/utc_time.h"

namespace corvale::cli {

void StepLog::Step(const std::string& event, nlohmann::json fields, const std::string& what) {
    if (text_ != nullptr && !what.empty()) *text_ << UtcTimeOfDay() << ' ' << what << std::endl;
    if (record_ != nullptr && !what.empty()) record_->Line(what);
    if (json_ == nullptr) return;
    nlohmann::json line = {{"event", event}, {"time", UtcTimestamp()}};
    // `update` overwrites, so a field named `time` replaces the stamp.
    if (fields.is_object()) line.update(fields);
    *json_ << line.dump() << std::endl;
}

}  // namespace corvale::cli
