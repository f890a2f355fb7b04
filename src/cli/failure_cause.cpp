/*
 * Turns a result code and the place where the update stopped into a phase and a meaning, then into
 * one sentence. Outside the writes the stage alone names the phase; during them the transfer phase
 * does, and a refusal gets a meaning that names the image. The mark links the two steps: left
 * empty outside the writes, it tells FormatCause which sentence to use.
 */
#include "cli/failure_cause.h"

#include "base/result_codes.h"
#include "cli/wording.h"
#include "commands/firmware_transfer.h"
#include "texts/text_ids.h"

namespace corvale::cli {

std::string ResultMeaning(int code, LanguageIndex language) {
    // Stands for a code the switch does not list, so a new result code still gets words.
    int meaning = text::kMeaningUnknown;
    switch (code) {
    case kOk: meaning = text::kMeaningSuccess; break;
    case kEmptyRequest: meaning = text::kMeaningEmptyRequest; break;
    case kNoUpdateMode: meaning = text::kMeaningNoUpdateMode; break;
    case kNoLink: meaning = text::kMeaningNoLink; break;
    case kUnknownCommand: meaning = text::kMeaningUnknownCommand; break;
    case kTimeout: meaning = text::kMeaningTimeout; break;
    case kImageNotRecognised: meaning = text::kMeaningImageNotRecognised; break;
    case kBadParams: meaning = text::kMeaningBadParams; break;
    case kLinkStopped: meaning = text::kMeaningLinkStopped; break;
    case kBadReply: meaning = text::kMeaningBadReply; break;
    case kBadStatus: meaning = text::kMeaningBadStatus; break;
    case kImageCheckFailed: meaning = text::kMeaningImageCheckFailed; break;
    case kTransferRefused: meaning = text::kMeaningTransferRefused; break;
    case kFinishRefused: meaning = text::kMeaningFinishRefused; break;
    case kUnexpectedFailure: meaning = text::kMeaningUnexpected; break;
    case kNotConfirmed: meaning = text::kMeaningNotConfirmed; break;
    default: break;
    }
    return Text(meaning, {}, language);
}

namespace {

// Writing has no case here because CauseOf asks only for the other stages; those without a case,
// such as Idle, count as the start of the update.
int StagePhase(UpdateStage stage) {
    switch (stage) {
    case UpdateStage::ModeSwitch: return text::kPhaseModeSwitch;
    case UpdateStage::WaitForUpdateMode:
    case UpdateStage::SecondWait: return text::kPhaseWaiting;
    case UpdateStage::WaitingProgress: return text::kPhasePreparing;
    case UpdateStage::SwitchBack: return text::kPhaseSwitchBack;
    default: return text::kPhaseStartOfUpdate;
    }
}

}  // namespace

FailureCause CauseOf(int result, const UpdateState& state, LanguageIndex language) {
    FailureCause cause;
    cause.code = result;
    cause.meaning = ResultMeaning(result, language);
    // Returns before the mark is copied, so an image named in the state is not blamed for a
    // failure outside the writes.
    if (state.stage != UpdateStage::Writing) {
        cause.phase = Text(StagePhase(state.stage), {}, language);
        return cause;
    }
    cause.mark = state.mark;
    const std::string offset = std::to_string(state.stopOffset);
    // The state carries the phase as a plain number; one that matches no case below is reported as
    // the image write in general.
    const auto phase = static_cast<TransferPhase>(state.stopPhase);
    switch (phase) {
    case TransferPhase::Check: cause.phase = Text(text::kPhaseImageCheck, {}, language); break;
    case TransferPhase::Start: cause.phase = Text(text::kPhaseImageStart, {}, language); break;
    case TransferPhase::Data: cause.phase = Text(text::kPhaseBlock, {offset}, language); break;
    case TransferPhase::End: cause.phase = Text(text::kPhaseEnd, {}, language); break;
    default: cause.phase = Text(text::kPhaseImageWrite, {}, language); break;
    }
    // The general meaning gives way to one that says what was refused. A refusal in Data at offset
    // 8192 of FWUP names that block and image; a transfer refusal in Check or End keeps the
    // general words, while a refused finish is recognised by its code alone.
    if (result == kTransferRefused && phase == TransferPhase::Data) {
        cause.meaning = Text(text::kRefusedBlock, {offset, state.mark}, language);
    } else if (result == kTransferRefused && phase == TransferPhase::Start) {
        cause.meaning = Text(text::kRefusedStart, {state.mark}, language);
    } else if (result == kFinishRefused) {
        cause.meaning = Text(text::kRefusedEnd, {state.mark}, language);
    }
    return cause;
}

// The cause's texts are inserted as they are, so a cause made in another language would give a
// mixed sentence.
std::string FormatCause(const FailureCause& cause) {
    const std::string code = std::to_string(cause.code);
    if (cause.mark.empty()) return Text(text::kFailedInPhase, {cause.phase, code, cause.meaning});
    return Text(text::kFailedInPhaseImage, {cause.phase, cause.mark, code, cause.meaning});
}

}  // namespace corvale::cli
