#include "cli/failure_cause.h"

#include <sstream>

#include "base/result_codes.h"
#include "commands/firmware_transfer.h"

namespace corvale::cli {

std::string ResultMeaning(int code) {
    switch (code) {
    case kOk: return "success";
    case kEmptyRequest: return "an empty request was not sent";
    case kNoUpdateMode: return "the device did not come back in update mode in time";
    case kNoLink: return "no link to the device is open";
    case kUnknownCommand: return "the command is not known";
    case kTimeout: return "the device did not answer in time";
    case kImageNotRecognised: return "the image is not recognised";
    case kBadParams: return "the command was given no usable parameters";
    case kLinkStopped: return "the link to the device was lost";
    case kBadReply: return "the device's reply was not the one expected";
    case kBadStatus: return "the device's reply carried an error status";
    case kImageCheckFailed: return "the image's body check failed";
    case kTransferRefused: return "the device refused the start or a block of the transfer";
    case kFinishRefused: return "the device refused the end of the transfer";
    default: return "unknown result code";
    }
}

namespace {

std::string StagePhase(UpdateStage stage) {
    switch (stage) {
    case UpdateStage::ModeSwitch: return "mode switch";
    case UpdateStage::WaitForUpdateMode:
    case UpdateStage::WaitingProgress:
    case UpdateStage::SecondWait: return "waiting for the device";
    case UpdateStage::SwitchBack: return "switch back";
    default: return "start of the update";
    }
}

}  // namespace

FailureCause CauseOf(int result, const UpdateState& state) {
    FailureCause cause;
    cause.code = result;
    cause.meaning = ResultMeaning(result);
    if (state.stage != UpdateStage::Writing) {
        cause.phase = StagePhase(state.stage);
        return cause;
    }
    cause.mark = state.mark;
    std::ostringstream phase;
    switch (static_cast<TransferPhase>(state.stopPhase)) {
    case TransferPhase::Check: phase << "image check"; break;
    case TransferPhase::Start: phase << "image start"; break;
    case TransferPhase::Data: phase << "block at offset " << state.stopOffset; break;
    case TransferPhase::End: phase << "end"; break;
    default: phase << "image write"; break;
    }
    cause.phase = phase.str();
    std::ostringstream meaning;
    if (result == kTransferRefused && static_cast<TransferPhase>(state.stopPhase) == TransferPhase::Data) {
        meaning << "the device refused the block at offset " << state.stopOffset << " of " << state.mark;
        cause.meaning = meaning.str();
    } else if (result == kTransferRefused && static_cast<TransferPhase>(state.stopPhase) == TransferPhase::Start) {
        meaning << "the device refused the start of " << state.mark;
        cause.meaning = meaning.str();
    } else if (result == kFinishRefused) {
        meaning << "the device refused the end of " << state.mark;
        cause.meaning = meaning.str();
    }
    return cause;
}

std::string FormatCause(const FailureCause& cause) {
    std::ostringstream line;
    line << "phase " << cause.phase;
    if (!cause.mark.empty()) line << ", image " << cause.mark;
    line << ": " << cause.code << ": " << cause.meaning;
    return line.str();
}

}  // namespace corvale::cli
