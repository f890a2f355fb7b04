/*
 * Writes a module's payload with the start and data phases that package images use, then has the
 * device apply it step by step. ModuleImageCommand validates the block and the module,
 * SendModuleImage runs the phases, and ApplyStep pairs each step's request with the completion
 * that follows it. The steps run strictly in order, and the first failure ends the command with
 * the remaining steps unsent.
 */
#include "commands/module_transfer.h"

#include <algorithm>

#include "commands/transfer_phases.h"
#include "base/result_codes.h"
#include "package/firm_file.h"

namespace corvale {
namespace {

constexpr std::uint16_t kStartCode = 0x0D08;
constexpr std::uint16_t kDataCode = 0x0D09;
constexpr std::uint16_t kApplyCode = 0x0D0B;
constexpr unsigned kApplyAttempts = 2;
// Completion notification: byte 0 is its kind (4), byte 1 the device's result.
constexpr std::size_t kCompletionResultPos = 1;

// One apply step: the request (at most twice) and then the device's completion.
int ApplyStep(ReportLink& link, std::uint8_t step) {
    std::uint8_t* request = link.requestBuffer();
    bool accepted = false;
    for (unsigned attempt = 0; attempt < kApplyAttempts && !accepted; ++attempt) {
        // Armed before the request: a completion that follows the reply at once is kept.
        link.ArmCompletion();
        transfer::WriteRequestHeader(request, kApplyCode, step, 0);
        const int sent = link.SendRequest(request, 8, kApplyTimeoutMs);
        // Tested before the reply, unlike in the end phase of a package image: an accepted step
        // still needs its completion, which a stopped link cannot deliver.
        if (link.stopRequested.load() != 0) return kLinkStopped;
        accepted = sent == kOk && transfer::IsWriteReply(link, 0, kApplyCode);
    }
    if (!accepted) return kFinishRefused;

    // The completion is read from the same response buffer as the reply, so the reply has to be
    // judged before this wait. Two slow attempts and a slow completion can add up to 3 x 81,080 =
    // 243,240 ms for one step.
    const int completion = link.WaitCompletion(kApplyTimeoutMs);
    if (completion != kOk) return completion;
    return link.responseBuffer()[kCompletionResultPos] == 0 ? kOk : kFinishRefused;
}

}  // namespace

bool SetModuleTransfer(CommandParams& params, const std::uint8_t* module, std::uint32_t length,
                       const std::uint8_t* steps, int stepCount, ProgressCallback progress, void* context) {
    // Refused before the first store, which is what keeps the block unchanged on false.
    if (stepCount > kMaxModuleSteps) return false;
    const int stored = std::max(stepCount, 0);
    StoreField(params, params_layout::kModule, module);
    StoreField(params, params_layout::kModuleLength, length);
    // Writes all 8 positions so that no code of an earlier command stays behind: a count of 3
    // stores three codes and five zeros. With a count of 0 or less `steps` is not read.
    for (int i = 0; i < kMaxModuleSteps; ++i)
        params.bytes[params_layout::kModuleSteps + static_cast<std::size_t>(i)] = i < stored ? steps[i] : 0;
    StoreField(params, params_layout::kModuleStepCount, static_cast<std::int32_t>(stored));
    StoreField(params, params_layout::kModuleProgress, progress);
    StoreField(params, params_layout::kModuleContext, context);
    return true;
}

int SendModuleImage(ReportLink& link, const std::uint8_t* payload, std::uint32_t length,
                    const std::uint8_t* steps, int stepCount, ProgressCallback progress, void* context) {
    // Without lead bytes the start payload is just the size and the CRC, 6 bytes.
    int result = transfer::SendStartPhase(link, kStartCode, nullptr, 0, payload, length);
    if (result != kOk) return result;
    transfer::ProgressReporter reporter(progress, context);
    reporter.Report(transfer::kProgressStarted, 0);

    result = transfer::SendDataPhase(link, kDataCode, payload, length, reporter);
    if (result != kOk) return result;
    // A zero or negative count skips the loop, so the command then succeeds once the data is
    // accepted.
    for (int i = 0; i < stepCount; ++i) {
        result = ApplyStep(link, steps[i]);
        if (result != kOk) return result;
    }
    return kOk;
}

int ModuleImageCommand(ReportLink& link, CommandParams* params) {
    if (params == nullptr) return kBadParams;
    const auto* module = LoadField<const std::uint8_t*>(*params, params_layout::kModule);
    const auto length = LoadField<std::uint32_t>(*params, params_layout::kModuleLength);
    const auto stepCount = LoadField<std::int32_t>(*params, params_layout::kModuleStepCount);
    const auto progress = LoadField<ProgressCallback>(*params, params_layout::kModuleProgress);
    auto* context = LoadField<void*>(*params, params_layout::kModuleContext);
    // Step codes occupy 8 positions; a larger count would read the fields behind them.
    if (stepCount > kMaxModuleSteps) return kBadParams;

    // Has to live until the transfer ends, because `payload` points to bytes that are only valid
    // as long as the checker exists.
    CFirmFile check;
    if (check.CheckModuleImage(module, length) != kCheckAccepted) return kImageNotRecognised;
    std::uint32_t payloadLength = 0;
    const std::uint8_t* payload = check.GetData(&payloadLength);

    transfer::ActiveTransfer active(link);
    // The step codes are passed as a pointer into the block, not as a copy, so the block must stay
    // unchanged until the command returns.
    const int result = SendModuleImage(link, payload, payloadLength, params->bytes + params_layout::kModuleSteps,
                                       stepCount, progress, context);
    // Counts the payload's bytes, not the length of the whole module given by the caller.
    if (result == kOk && progress != nullptr) progress(transfer::kProgressDone, payloadLength, context);
    return result;
}

}  // namespace corvale
