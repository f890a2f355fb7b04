#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

// last-update.json, the record of this machine's updates: the newest result of `update` and
// the last one of each device, by the device's key (its identity, or its path where the
// platform tells none):
//   {"format": 1, "newest": {...}, "devices": {"serial:CV0001": {...}, "port:3-1.4": {...}}}
namespace corvale::cli {

inline constexpr const char* kStateFileName = "last-update.json";
// Beside it, the lock a run holds while it reads and replaces the file.
inline constexpr const char* kStateLockName = "last-update.lock";

// What `file` holds: an empty record when there is no file, and also, with `damaged` set, when
// it holds something else (not JSON, or not in this shape).
nlohmann::json ReadRecord(const std::filesystem::path& file, bool& damaged);

// `result` becomes the newest, and the device's last when `deviceKey` is not empty.
void AddResult(nlohmann::json& record, const std::string& deviceKey, const nlohmann::json& result);

// The device's last result in `record`; null when it has none.
nlohmann::json LastResultOf(const nlohmann::json& record, const std::string& deviceKey);

}  // namespace corvale::cli
