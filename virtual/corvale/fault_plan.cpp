/*
 * Builds fault rules and decides which of them fire on a request. The factories fill in an action
 * with its parameters, and the chained setters narrow a rule by code, argument, phase and
 * occurrence. The tracker holds the plan with two counters per rule, matched by index, and hands
 * back indexes; carrying out the action is left to the caller.
 */
#include "virtual/corvale/fault_plan.h"

#include <utility>

namespace corvale::virt {

namespace {

FaultRule Rule(FaultAction action, int value = 0, std::uint32_t delayMs = 0) {
    FaultRule rule;
    rule.action = action;
    rule.value = value;
    rule.delayMs = delayMs;
    return rule;
}

// All filters must hold together; an unset code or argument, or phase Any, lets every request
// through.
bool Matches(const FaultRule& rule, const RequestFacts& request) {
    if (rule.code && *rule.code != request.code) return false;
    if (rule.argument && *rule.argument != request.argument) return false;
    return rule.phase == RequestPhase::Any || rule.phase == request.phase;
}

}  // namespace

FaultRule FaultRule::NoReply() { return Rule(FaultAction::NoReply); }
FaultRule FaultRule::DelayReply(std::uint32_t ms) { return Rule(FaultAction::DelayReply, 0, ms); }
FaultRule FaultRule::Status(std::uint8_t status) { return Rule(FaultAction::Status, status); }
FaultRule FaultRule::Kind(std::uint8_t kind) { return Rule(FaultAction::Kind, kind); }
FaultRule FaultRule::Code(std::uint16_t code) { return Rule(FaultAction::Code, code); }
FaultRule FaultRule::LengthDelta(int delta) { return Rule(FaultAction::LengthDelta, delta); }
FaultRule FaultRule::BlockStatus(std::uint8_t status) { return Rule(FaultAction::BlockStatus, status); }
FaultRule FaultRule::CompletionResult(std::uint8_t result) { return Rule(FaultAction::CompletionResult, result); }
FaultRule FaultRule::NoCompletion() { return Rule(FaultAction::NoCompletion); }
FaultRule FaultRule::NoReturn() { return Rule(FaultAction::NoReturn); }
FaultRule FaultRule::LateReturn(std::uint32_t ms) { return Rule(FaultAction::LateReturn, 0, ms); }
FaultRule FaultRule::StayInMode() { return Rule(FaultAction::StayInMode); }

FaultRule FaultRule::Unplug(int afterReports, std::optional<std::uint32_t> replugAfterMs) {
    FaultRule rule = Rule(FaultAction::Unplug, afterReports);
    rule.replugAfterMs = replugAfterMs;
    return rule;
}

FaultRule FaultRule::InsertReports(std::vector<Report> reports, int afterReports) {
    FaultRule rule = Rule(FaultAction::InsertReports, afterReports);
    rule.reports = std::move(reports);
    return rule;
}

// Like the other setters, this returns the rule it was called on. A chain begun on a factory's
// temporary must therefore be copied, as Add does, before the full expression ends.
FaultRule& FaultRule::OnCode(std::uint16_t requestCode) {
    code = requestCode;
    return *this;
}

FaultRule& FaultRule::OnArgument(std::uint8_t requestArgument) {
    argument = requestArgument;
    return *this;
}

FaultRule& FaultRule::InPhase(RequestPhase requestPhase) {
    phase = requestPhase;
    return *this;
}

FaultRule& FaultRule::Nth(int k) { return From(k, 1); }

FaultRule& FaultRule::From(int k, int count) {
    first = k;
    times = count;
    return *this;
}

FaultRule& FaultRule::Always() { return From(1, -1); }

FaultPlan& FaultPlan::Add(FaultRule rule) {
    rules.push_back(std::move(rule));
    return *this;
}

void FaultTracker::SetPlan(FaultPlan plan) {
    // The plan is moved in first because the counters below take their size from it.
    plan_ = std::move(plan);
    seen_.assign(plan_.rules.size(), 0);
    fired_.assign(plan_.rules.size(), 0);
}

std::vector<std::size_t> FaultTracker::Fire(const RequestFacts& request) {
    std::vector<std::size_t> firing;
    for (std::size_t i = 0; i < plan_.rules.size(); ++i) {
        const FaultRule& rule = plan_.rules[i];
        if (!Matches(rule, request)) continue;
        // Counted before the window is tested, so matches that come too early still bring the rule
        // closer to its first firing.
        const int occurrence = ++seen_[i];
        // With first 3 and times 2, occurrences 3 and 4 fire and 5 does not. A negative count
        // leaves the window open-ended.
        const bool inWindow = occurrence >= rule.first && (rule.times < 0 || occurrence < rule.first + rule.times);
        if (!inWindow) continue;
        ++fired_[i];
        firing.push_back(i);
    }
    return firing;
}

// An index outside the current plan reads as never fired.
int FaultTracker::FireCount(std::size_t rule) const { return rule < fired_.size() ? fired_[rule] : 0; }

}  // namespace corvale::virt
