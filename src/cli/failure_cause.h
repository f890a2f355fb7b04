#pragma once

#include <cstdint>
#include <string>

#include "texts/language.h"
#include "workflow/firm_updater.h"

// Why an update failed, in the terms a user or a support desk can act on: the phase the
// sequence was in, the image it was writing and the result code with its meaning.
namespace corvale::cli {

struct FailureCause {
    std::string phase;  // "mode switch", "waiting for the device", "block at offset 8192", ...
    std::string mark;   // the image's mark, empty outside the writes
    int code = 0;
    std::string meaning;
};

// The result code in plain words ("the device did not answer in time").
std::string ResultMeaning(int code, LanguageIndex language);

// Where the update thread stood when it posted `result`.
struct UpdateState {
    UpdateStage stage = UpdateStage::Idle;
    std::string mark;             // the image being written
    std::uint32_t stopPhase = 0;  // TransferPhase of the failed image
    std::uint32_t stopOffset = 0;
};
// The phase and the meaning in `language`: English for scripts, the user's for the terminal.
FailureCause CauseOf(int result, const UpdateState& state, LanguageIndex language);

// "the update failed in phase block at offset 8192, image FWUP: -15: the device refused the
// block at offset 8192 of FWUP", in the current language (the cause's own).
std::string FormatCause(const FailureCause& cause);

}  // namespace corvale::cli
