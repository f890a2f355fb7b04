/*
 * Collects the payloads of consecutive output reports until the length announced in the first one
 * is reached, then hands the request out in the Outcome. Between calls, active_ tells whether a
 * request is open, and then pending_ holds fewer bytes than expected_. A violation does not always
 * cost the request: stray padding is only noted, while a report of the wrong type for the
 * remaining length discards what was gathered.
 */
#include "virtual/corvale/request_assembler.h"

#include <algorithm>

#include "virtual/corvale/device_reports.h"
#include "virtual/corvale/hex_text.h"

namespace corvale::virt {

namespace {

bool PaddingIsZero(const std::uint8_t* payload, std::size_t used) {
    return std::all_of(payload + used, payload + kReportPayload, [](std::uint8_t b) { return b == 0; });
}

}  // namespace

void RequestAssembler::Reset() {
    pending_.clear();
    expected_ = 0;
    active_ = false;
}

void RequestAssembler::Append(const std::uint8_t* payload, std::size_t count) {
    pending_.insert(pending_.end(), payload, payload + count);
}

RequestAssembler::Outcome RequestAssembler::Add(const std::uint8_t* report) {
    Outcome outcome;
    const std::uint8_t type = report[0];
    const std::uint8_t* payload = report + 1;

    if (type == kRequestFirst) {
        if (active_) {
            outcome.violations.push_back("first report while a request of " + std::to_string(expected_) +
                                         " bytes was incomplete (" + std::to_string(pending_.size()) +
                                         " arrived); that request is dropped");
        }
        Reset();
        // The length field does not count the 8 header bytes. For 0x2C 0x01 it is 300, so 308
        // bytes are due: 63 in the first report, 63 in each of three middle reports and 56 in the
        // last.
        expected_ = 8u + static_cast<std::size_t>(payload[6] | (payload[7] << 8));
        const std::size_t take = std::min<std::size_t>(expected_, kReportPayload);
        Append(payload, take);
        if (expected_ <= static_cast<std::size_t>(kReportPayload)) {
            if (!PaddingIsZero(payload, take)) {
                outcome.violations.push_back("non-zero bytes after the end of a one-report request");
            }
            // A moved-from vector has no guaranteed content, so the Reset that follows is needed
            // before the next request.
            outcome.request = std::move(pending_);
            Reset();
        } else {
            active_ = true;
        }
        return outcome;
    }

    // An unknown report type leaves a request in progress untouched, so its next report can still
    // continue it.
    if (type != kRequestMiddle && type != kRequestLast) {
        outcome.violations.push_back("output report of unknown type " + HexText(type, 2));
        return outcome;
    }
    if (!active_) {
        outcome.violations.push_back(std::string(type == kRequestMiddle ? "middle" : "last") +
                                     " report without a first report");
        return outcome;
    }

    const std::size_t remaining = expected_ - pending_.size();
    if (type == kRequestMiddle) {
        // Exactly one full payload remaining already belongs in a last report, hence the
        // comparison includes equality. This also keeps pending_ below expected_, so the
        // subtraction above cannot wrap.
        if (remaining <= static_cast<std::size_t>(kReportPayload)) {
            outcome.violations.push_back("middle report where the last report of a " + std::to_string(expected_) +
                                         "-byte request was due; the request is dropped");
            Reset();
            return outcome;
        }
        Append(payload, kReportPayload);
        return outcome;
    }

    if (remaining > static_cast<std::size_t>(kReportPayload)) {
        outcome.violations.push_back("last report after " + std::to_string(pending_.size()) + " bytes of a " +
                                     std::to_string(expected_) +
                                     "-byte request: the request is shorter than its header's length; dropped");
        Reset();
        return outcome;
    }
    Append(payload, remaining);
    if (!PaddingIsZero(payload, remaining)) {
        outcome.violations.push_back("non-zero bytes after the end of a request's last report");
    }
    outcome.request = std::move(pending_);
    Reset();
    return outcome;
}

}  // namespace corvale::virt
