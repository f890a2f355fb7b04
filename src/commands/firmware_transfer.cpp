/*
 * Checks a package image, writes it to the device in start, data and end phases, and leaves in the
 * parameter block where it stopped. FirmwareImageCommand reads the block's fields, takes the kind
 * from CFirmFile and hands it to SendFirmwareImage, which picks that kind's rule and runs the
 * phases on the helpers in transfer_phases. All phases build in the link's one request buffer and
 * judge the one response buffer, so each reply is judged before the next request goes out.
 */
#include "commands/firmware_transfer.h"

#include <array>

#include "commands/transfer_phases.h"
#include "base/result_codes.h"
#include "package/firm_file.h"

namespace corvale {
namespace {

constexpr std::uint16_t kStartCode = 0x0900;
constexpr std::uint16_t kDataCode = 0x0901;
constexpr std::uint16_t kEndCode = 0x0903;
constexpr unsigned kEndAttempts = 5;

// What the device needs to know per image kind: the target byte of the start request, and
// how long it may take to commit the image once the end request arrives.
struct ImageKindRule {
    std::uint8_t target;
    unsigned endTimeoutMs;
};

// Indexed directly by the kind number, so the row order must match what CFirmFile::GetKind
// returns. The target byte is not the kind: kind 1 sends target 3, and kind 4 sends target 1.
constexpr std::array<ImageKindRule, 6> kImageKindRules = {{
    {0, 39240},   // 0 "TIPA"
    {3, 391500},  // 1 "UAMC"
    {2, 78480},   // 2 "FWUP"
    {4, 235340},  // 3 "FQI "
    {1, 39240},   // 4 "AGPF" subtype 2
    {1, 39240},   // 5 "AGPF" subtype 3
}};

// Sends a bare header up to five times, with the full timeout for each attempt. For kind 1 that is
// 391,500 ms per attempt, so five unanswered attempts can hold the caller for over half an hour.
int SendEndPhase(ReportLink& link, unsigned timeoutMs) {
    std::uint8_t* request = link.requestBuffer();
    for (unsigned attempt = 0; attempt < kEndAttempts; ++attempt) {
        transfer::WriteRequestHeader(request, kEndCode, 0, 0);
        const int sent = link.SendRequest(request, 8, timeoutMs);
        // Looked at before the stop: a device that accepted the end restarts at once to install
        // the image, and its accepted reply means the image is written.
        if (sent == kOk && transfer::IsWriteReply(link, 0, kEndCode)) return kOk;
        if (link.stopRequested.load() != 0) return kLinkStopped;
    }
    return kFinishRefused;
}

}  // namespace

TransferStop ImageTransferStop(const CommandParams& params) {
    return {static_cast<TransferPhase>(LoadField<std::uint32_t>(params, params_layout::kImageStopPhase)),
            LoadField<std::uint32_t>(params, params_layout::kImageStopOffset)};
}

void SetImageTransfer(CommandParams& params, std::uint8_t* image, std::uint32_t size,
                      ProgressCallback progress, void* context) {
    StoreField(params, params_layout::kImage, image);
    StoreField(params, params_layout::kImageSize, size);
    StoreField(params, params_layout::kImageProgress, progress);
    StoreField(params, params_layout::kImageContext, context);
}

int SendFirmwareImage(ReportLink& link, const std::uint8_t* image, std::uint32_t size, int kind,
                      ProgressCallback progress, void* context, TransferStop* stop) {
    TransferStop ignored;
    // A caller without a TransferStop gets a local one, so the code below can write the position
    // without null checks.
    TransferStop& where = stop != nullptr ? *stop : ignored;
    where = TransferStop{TransferPhase::Check, 0};
    // Must come before the lookup: a negative kind cast to size_t would index far outside the
    // table.
    if (kind < 0 || kind >= static_cast<int>(kImageKindRules.size())) return kImageNotRecognised;
    const ImageKindRule& rule = kImageKindRules[static_cast<std::size_t>(kind)];

    where.phase = TransferPhase::Start;
    // The target byte is the one lead byte, which makes the start payload 7 bytes: target, size
    // (4) and CRC (2).
    int result = transfer::SendStartPhase(link, kStartCode, &rule.target, 1, image, size);
    if (result != kOk) return result;
    transfer::ProgressReporter reporter(progress, context);
    reporter.Report(transfer::kProgressStarted, 0);

    where.phase = TransferPhase::Data;
    // The data phase writes the block's offset straight into `where`; a refusal of the third block
    // leaves 8192 there.
    result = transfer::SendDataPhase(link, kDataCode, image, size, reporter, &where.offset);
    if (result != kOk) return result;
    where = TransferStop{TransferPhase::End, size};
    result = SendEndPhase(link, rule.endTimeoutMs);
    if (result == kOk) where = TransferStop{};
    return result;
}

int FirmwareImageCommand(ReportLink& link, CommandParams* params) {
    if (params == nullptr) return kBadParams;
    auto* image = LoadField<std::uint8_t*>(*params, params_layout::kImage);
    const auto size = LoadField<std::uint32_t>(*params, params_layout::kImageSize);
    const auto progress = LoadField<ProgressCallback>(*params, params_layout::kImageProgress);
    auto* context = LoadField<void*>(*params, params_layout::kImageContext);

    // Starts at Check so that a rejected image is reported as phase 1 with offset 0.
    TransferStop stop{TransferPhase::Check, 0};
    const auto report = [params, &stop](int result) {
        StoreField(*params, params_layout::kImageStopPhase, static_cast<std::uint32_t>(stop.phase));
        StoreField(*params, params_layout::kImageStopOffset, stop.offset);
        return result;
    };
    int kind = -1;
    {
        // The check descrambles the image in place and restores it before anything is sent.
        CFirmFile check;
        const int verdict = check.CheckImage(image, size);
        if (verdict == kCheckBodyFailed) return report(kImageCheckFailed);
        if (verdict != kCheckAccepted) return report(kImageNotRecognised);
        kind = check.GetKind();
    }

    // Set only after the check, so a rejected image never raises the flag; the destructor clears
    // it on return.
    transfer::ActiveTransfer active(link);
    const int result = SendFirmwareImage(link, image, size, kind, progress, context, &stop);
    // The 100 comes from here, so a direct caller of SendFirmwareImage sees at most 98. The
    // callback runs before `report` stores the stop fields, which still hold their earlier values
    // at that moment.
    if (result == kOk && progress != nullptr) progress(transfer::kProgressDone, size, context);
    return report(result);
}

}  // namespace corvale
