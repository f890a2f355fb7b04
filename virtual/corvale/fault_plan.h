#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "virtual/corvale/device_reports.h"

// Misbehaviour on purpose. A FaultPlan is a list of rules; each rule names which requests it
// fires on (code, argument, phase, and which of the matching occurrences) and what the device
// does wrong then. Occurrences are counted per rule over every complete request that matches
// its filters, retries included: Nth(3) in the data phase is the third data request that
// arrives. A rule without Nth or From fires on every matching request. Several rules may
// fire on one request; their effects combine. Setting a plan starts its counts afresh.
//
// Slow or refused report writes are a property of the bus, not of the device: tests set
// those on the bus that serves the model.
namespace corvale::virt {

enum class RequestPhase {
    Any,
    Command,  // an ordinary command of the catalogue (mode switch and version read included)
    Start,    // 0x0900 or 0x0D08
    Data,     // 0x0901 or 0x0D09
    End,      // 0x0903
    Apply,    // 0x0D0B
};

enum class FaultAction {
    NoReply,           // the reply is never sent; the request still takes effect
    DelayReply,        // the reply goes out `delayMs` later
    Status,            // reply byte 4 (status) = value; a mode switch refused this way
                       // keeps the device in its mode
    Kind,              // reply byte 0 (kind) = value
    Code,              // reply bytes 1-2 (code) = value
    LengthDelta,       // value payload bytes added to the reply (removed when negative)
    BlockStatus,       // data reply: payload byte 0 (block status) = value
    CompletionResult,  // apply: byte 1 of the completion notification = value
    NoCompletion,      // apply: no completion notification
    Unplug,            // after `value` reports of the reply the device leaves the bus;
                       // it comes back `replugAfterMs` later, or never
    InsertReports,     // `reports` go out after `value` reports of the reply
    NoReturn,          // mode switch: the device leaves and never comes back
    LateReturn,        // mode switch: the device comes back after `delayMs`
    StayInMode,        // mode switch: the reply is sent but the device does not restart
};

struct FaultRule {
    FaultAction action = FaultAction::NoReply;
    std::optional<std::uint16_t> code;
    std::optional<std::uint8_t> argument;
    RequestPhase phase = RequestPhase::Any;
    int first = 1;   // first matching occurrence the rule fires on, counted from 1
    int times = -1;  // number of occurrences it fires on from `first`; -1 every one
    int value = 0;
    std::uint32_t delayMs = 0;
    std::optional<std::uint32_t> replugAfterMs;
    std::vector<Report> reports;

    static FaultRule NoReply();
    static FaultRule DelayReply(std::uint32_t ms);
    static FaultRule Status(std::uint8_t status);
    static FaultRule Kind(std::uint8_t kind);
    static FaultRule Code(std::uint16_t code);
    static FaultRule LengthDelta(int delta);
    static FaultRule BlockStatus(std::uint8_t status);
    static FaultRule CompletionResult(std::uint8_t result);
    static FaultRule NoCompletion();
    static FaultRule Unplug(int afterReports = 0, std::optional<std::uint32_t> replugAfterMs = std::nullopt);
    static FaultRule InsertReports(std::vector<Report> reports, int afterReports = 1);
    static FaultRule NoReturn();
    static FaultRule LateReturn(std::uint32_t ms);
    static FaultRule StayInMode();

    FaultRule& OnCode(std::uint16_t requestCode);
    FaultRule& OnArgument(std::uint8_t requestArgument);
    FaultRule& InPhase(RequestPhase requestPhase);
    // Only the k-th matching occurrence.
    FaultRule& Nth(int k);
    // `count` occurrences from the k-th on (-1: all of them).
    FaultRule& From(int k, int count = -1);
    FaultRule& Always();
};

struct FaultPlan {
    std::vector<FaultRule> rules;

    FaultPlan& Add(FaultRule rule);
};

// What the fault plan learns of one complete request.
struct RequestFacts {
    std::uint16_t code = 0;
    std::uint8_t argument = 0;
    RequestPhase phase = RequestPhase::Command;
};

// Counts occurrences per rule and tells which rules fire on a request.
class FaultTracker {
public:
    void SetPlan(FaultPlan plan);
    const FaultPlan& Plan() const { return plan_; }
    // Indexes of the rules that fire on this request, in plan order.
    std::vector<std::size_t> Fire(const RequestFacts& request);
    int FireCount(std::size_t rule) const;

private:
    FaultPlan plan_;
    std::vector<int> seen_;
    std::vector<int> fired_;
};

}  // namespace corvale::virt
