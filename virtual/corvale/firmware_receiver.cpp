/*
 * Collects one firmware transfer at a time and judges it against what its start announced. Start
 * sets the kind, size and CRC, Data appends blocks to a single buffer, and End (image) or Apply
 * (module) checks the buffer's length and CRC. Requests that break this order change no received
 * data; they get an error code and add a line to the caller's violations. Once End has given its
 * verdict on an image, a new Start is needed before more data is taken.
 */
#include "virtual/corvale/firmware_receiver.h"

#include "virtual/corvale/crc16_genibus.h"
#include "virtual/corvale/device_status.h"
#include "virtual/corvale/hex_text.h"
#include "virtual/corvale/image_version.h"

namespace corvale::virt {

namespace {

const char* Name(TransferKind kind) { return kind == TransferKind::Image ? "image" : "module"; }

}  // namespace

std::uint8_t FirmwareReceiver::Start(TransferKind kind, std::uint8_t target, std::uint32_t size, std::uint16_t crc,
                                     Violations& violations) {
    // A new start abandons whatever was in progress: the host repeats a start whose reply it lost.
    active_ = false;
    // Cleared before the checks below, so even a start that is refused drops the earlier transfer
    // and its stored end answer.
    finished_.reset();
    data_.clear();
    const std::uint32_t limit = kind == TransferKind::Image ? kMaxImage : kMaxModule;
    if (kind == TransferKind::Image && !FindImageTarget(target)) {
        violations.push_back("start request with unknown target byte " + std::to_string(target));
        return kStatusBadStart;
    }
    if (size == 0 || size > limit) {
        violations.push_back(std::string(Name(kind)) + " start request announces " + std::to_string(size) +
                             " bytes (1 to " + std::to_string(limit) + " accepted)");
        return kStatusBadStart;
    }
    active_ = true;
    kind_ = kind;
    target_ = target;
    size_ = size;
    crc_ = crc;
    // Comes after the limit check, so the announced size cannot ask for more than the limit. Data
    // never goes past this size, so appending does not reallocate.
    data_.reserve(size);
    lastOffset_ = 0;
    // Zero means that no block has been accepted yet.
    lastLength_ = 0;
    return kStatusOk;
}

std::uint8_t FirmwareReceiver::Data(TransferKind kind, std::uint32_t offset, std::uint16_t crc,
                                    const std::uint8_t* block, std::size_t length, Violations& violations) {
    const std::string where = " (offset " + std::to_string(offset) + ", " + std::to_string(length) + " bytes)";
    if (!active_ || kind != kind_ || finished_) {
        violations.push_back(std::string(Name(kind)) + " data request without a started transfer" + where);
        return kBlockNoTransfer;
    }
    if (length == 0 || length > kMaxBlock) {
        violations.push_back("data block of " + std::to_string(length) + " bytes" + where);
        return kBlockBadLength;
    }
    const std::uint16_t actual = DeviceCrc16(block, length);
    // Each refusal from here on leaves the buffer and the last-block fields untouched, so the host
    // can send the block again at the same offset.
    if (actual != crc) {
        violations.push_back("data block CRC " + HexText(crc, 4) + " does not match its bytes (" +
                             HexText(actual, 4) + ")" + where);
        return kBlockCrcMismatch;
    }
    // A repeat must match the last accepted block in offset and length. After 4096 bytes at offset
    // 0, the same range again is a repeat and offset 4096 is the next block, but 100 bytes at
    // offset 0 are out of order.
    const bool retry = lastLength_ != 0 && offset == lastOffset_ && length == lastLength_;
    if (!retry && offset != data_.size()) {
        violations.push_back("data block out of order: expected offset " + std::to_string(data_.size()) + where);
        return kBlockOutOfOrder;
    }
    // With 5000 bytes announced, the block at offset 4096 may hold at most 904.
    if (static_cast<std::uint64_t>(offset) + length > size_) {
        violations.push_back("data block reaches past the announced " + std::to_string(size_) + " bytes" + where);
        return kBlockBeyondSize;
    }
    if (retry) {
        // Overwrites in place, so a repeated block does not add to the received count.
        std::copy(block, block + length, data_.begin() + offset);
    } else {
        data_.insert(data_.end(), block, block + length);
    }
    lastOffset_ = offset;
    lastLength_ = length;
    return kBlockGood;
}

bool FirmwareReceiver::Verified(Violations& violations, const char* request) {
    // Data refuses any excess, so a difference here means that bytes are still to come.
    if (data_.size() != size_) {
        violations.push_back(std::string(request) + " after " + std::to_string(data_.size()) + " of " +
                             std::to_string(size_) + " announced bytes");
        return false;
    }
    const std::uint16_t actual = DeviceCrc16(data_.data(), data_.size());
    if (actual != crc_) {
        violations.push_back(std::string(request) + ": the received " + Name(kind_) + " has CRC " +
                             HexText(actual, 4) + ", the start request announced " + HexText(crc_, 4));
        return false;
    }
    return true;
}

FirmwareReceiver::EndResult FirmwareReceiver::End(Violations& violations) {
    // A retried end gets the same answer, good or bad, without a second check or new violations.
    if (finished_) return *finished_;
    EndResult result;
    result.status = kStatusImageRejected;
    if (!active_ || kind_ != TransferKind::Image) {
        violations.push_back("end request without a started image transfer");
        // This refusal returns before the answer is stored, so it does not stand in the way of a
        // later transfer.
        result.status = kStatusRefused;
        return result;
    }
    if (Verified(violations, "end request")) {
        // Cannot be null here: Start refuses an image whose target is not in the table.
        const ImageTarget* target = FindImageTarget(target_);
        auto version = ImageVersionText(target_, data_.data(), data_.size());
        if (!version) {
            violations.push_back("end request: the image does not carry the mark \"" + std::string(target->mark) +
                                 "\" of target " + std::to_string(target_) + " in the place that mark requires");
        } else {
            result.status = kStatusOk;
            result.installed = InstalledImage{target->selector, *version};
        }
    }
    finished_ = result;
    return result;
}

// Keeps no result: every step checks the whole module again, and the step number is used only in
// the violation text.
std::uint8_t FirmwareReceiver::Apply(std::uint8_t step, Violations& violations) {
    if (!active_ || kind_ != TransferKind::Module) {
        violations.push_back("apply request (step " + std::to_string(step) + ") without a module transfer");
        return kApplyNothingVerified;
    }
    return Verified(violations, "apply request") ? kApplyDone : kApplyNothingVerified;
}

}  // namespace corvale::virt
