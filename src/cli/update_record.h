#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/clock.h"

#include "cli/device_list.h"

// The record an update leaves on the machine: its result object, which `update --json`
// prints, carries the program's version, the device and the time, and is kept in the state
// file (state_file.h, in the folder state_dir.h names) for `status --json` and inventory tools.
namespace corvale::cli {

// The device's key in the state file: its identity, or its path where the platform tells none.
std::string RecordKey(const FoundDevice& device);

// Adds "programVersion", "device" ({"serial", "port", "mode"}: `mode` the device's when the
// run ended; serial and port null when not known) and "time" (UTC, ISO 8601) to `result`.
void StampResult(nlohmann::json& result, const std::optional<FoundDevice>& device, int mode);

// Keeps `result` in the state file as the newest and as the device's last, creating its folder
// as needed. Runs saving at the same time take turns (a lock beside the file, waited for a few
// seconds on `clock`). A file that cannot be written, or a lock held by another run all that
// while, is a warning on standard error, nothing more; a file that holds no record this
// program reads is replaced.
void SaveResult(const nlohmann::json& result, const std::string& deviceKey, Clock& clock);

// The device's last result in the state file; null when it has none, when there is no file,
// and (after a warning) when the file holds no record this program reads.
nlohmann::json LoadLastResult(const std::string& deviceKey);

}  // namespace corvale::cli
