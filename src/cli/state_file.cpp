#include "cli/state_file.h"

#include <fstream>
#include <iterator>
#include <system_error>

namespace corvale::cli {

namespace {

nlohmann::json EmptyRecord() { return {{"format", 1}, {"newest", nullptr}, {"devices", nlohmann::json::object()}}; }

bool InShape(const nlohmann::json& record) {
    if (!record.is_object() || !record.contains("format") || record["format"] != 1) return false;
    const auto newest = record.find("newest");
    const auto devices = record.find("devices");
    if (newest == record.end() || !(newest->is_null() || newest->is_object())) return false;
    if (devices == record.end() || !devices->is_object()) return false;
    for (const auto& [key, result] : devices->items()) {
        if (!result.is_object()) return false;
    }
    return true;
}

}  // namespace

nlohmann::json ReadRecord(const std::filesystem::path& file, bool& damaged) {
    damaged = false;
    std::error_code error;
    if (!std::filesystem::exists(file, error)) return EmptyRecord();
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    nlohmann::json record = nlohmann::json::parse(text, nullptr, false);
    if (!in.bad() && InShape(record)) return record;
    damaged = true;
    return EmptyRecord();
}

void AddResult(nlohmann::json& record, const std::string& deviceKey, const nlohmann::json& result) {
    record["newest"] = result;
    if (!deviceKey.empty()) record["devices"][deviceKey] = result;
}

nlohmann::json LastResultOf(const nlohmann::json& record, const std::string& deviceKey) {
    const auto devices = record.find("devices");
    if (deviceKey.empty() || devices == record.end() || !devices->is_object()) return nullptr;
    const auto result = devices->find(deviceKey);
    return result == devices->end() ? nlohmann::json(nullptr) : *result;
}

}  // namespace corvale::cli
