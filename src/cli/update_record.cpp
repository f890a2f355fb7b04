#include "cli/update_record.h"

#include <cstdint>
#include <iostream>
#include <system_error>

#include "cli/atomic_file.h"
#include "cli/file_lock.h"
#include "cli/state_dir.h"
#include "cli/state_file.h"
#include "cli/utc_time.h"
#include "cli/wording.h"
#include "link/hid/corvale_identity.h"
#include "texts/text_ids.h"

namespace corvale::cli {

namespace {

std::string PathText(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

void Warn(const Wording& what) { std::cerr << Text(text::kWarningLine, {what.Shown()}) << std::endl; }

// Long enough for another run's read, write and rename, short enough that the result of this
// one is not kept waiting for a run that has stopped moving.
constexpr std::uint32_t kStateLockWaitMs = 5000;

}  // namespace

std::string RecordKey(const FoundDevice& device) { return IdentityOrPath(device.identity, device.path); }

void StampResult(nlohmann::json& result, const std::optional<FoundDevice>& device, int mode) {
    result["programVersion"] = CORVALE_VERSION;
    result["device"] = device ? IdentityJson(*device) : nlohmann::json{{"serial", nullptr}, {"port", nullptr}};
    // The mode the device ended the run in, not the one it was found in.
    result["device"]["mode"] = ModeName(mode);
    result["time"] = UtcTimestamp();
}

void SaveResult(const nlohmann::json& result, const std::string& deviceKey, Clock& clock) {
    const std::filesystem::path dir = StateDirectory();
    if (dir.empty()) {
        Warn({text::kStateNoFolder});
        return;
    }
    const std::filesystem::path file = dir / kStateFileName;
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error) {
        Warn({text::kStateNotSaved, {PathText(file), error.message()}});
        return;
    }
    // Runs updating other devices read and replace the same file: one at a time, or one's
    // entry is lost. Without the lock the file is left alone, as the run that holds it may be
    // about to write its own result, which this one would then drop without a word.
    const FileLock lock(dir / kStateLockName, clock, kStateLockWaitMs);
    if (!lock.Held()) {
        Warn(lock.Error().empty() ? Wording{text::kStateBusy, {PathText(file), std::to_string(kStateLockWaitMs / 1000)}}
                                  : Wording{text::kStateNotSaved, {PathText(file), lock.Error()}});
        return;
    }
    bool damaged = false;
    nlohmann::json record = ReadRecord(file, damaged);
    if (damaged) Warn({text::kStateIgnored, {PathText(file)}});
    AddResult(record, deviceKey, result);
    std::string why;
    if (!ReplaceFileAtomically(file, record.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n", why)) Warn({text::kStateNotSaved, {PathText(file), why}});
}

nlohmann::json LoadLastResult(const std::string& deviceKey) {
    const std::filesystem::path dir = StateDirectory();
    if (dir.empty()) return nullptr;
    const std::filesystem::path file = dir / kStateFileName;
    bool damaged = false;
    const nlohmann::json record = ReadRecord(file, damaged);
    if (damaged) Warn({text::kStateIgnored, {PathText(file)}});
    return LastResultOf(record, deviceKey);
}

}  // namespace corvale::cli
