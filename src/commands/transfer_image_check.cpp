/*
 * Wraps CFirmFile and translates its check results into the outcomes that the transfer commands
 * tell apart.
 */
#include "commands/transfer_image_check.h"

#include "package/firm_file.h"

namespace corvale {
namespace {

// Any result other than the two named ones falls through to NotRecognised, so a new checker result
// is treated as a rejection.
TransferImageCheck::Outcome OutcomeOf(int check) {
    if (check == kCheckAccepted) return TransferImageCheck::Outcome::Accepted;
    if (check == kCheckBodyFailed) return TransferImageCheck::Outcome::BodyCheckFailed;
    return TransferImageCheck::Outcome::NotRecognised;
}

}  // namespace

TransferImageCheck::TransferImageCheck() : file_(std::make_unique<CFirmFile>()) {}

// Defined here, where CFirmFile is complete: the header only declares it, and unique_ptr cannot
// delete an incomplete type.
TransferImageCheck::~TransferImageCheck() = default;

TransferImageCheck::Outcome TransferImageCheck::CheckImage(std::uint8_t* image, std::uint32_t size) {
    return OutcomeOf(file_->CheckImage(image, size));
}

TransferImageCheck::Outcome TransferImageCheck::CheckModule(const std::uint8_t* module, std::uint32_t size) {
    // A module has no body check: anything but acceptance means not recognised.
    return file_->CheckModuleImage(module, size) == kCheckAccepted ? Outcome::Accepted : Outcome::NotRecognised;
}

int TransferImageCheck::Kind() const { return file_->GetKind(); }

const std::uint8_t* TransferImageCheck::Data(std::uint32_t* size) const { return file_->GetData(size); }

}  // namespace corvale
