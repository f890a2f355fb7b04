/*
 * Builds the table of faults that an update is put through, each with the results and the switch
 * back it must lead to. MakeCells pairs a phase and a fault name with an arm function. An arm
 * function either installs a fault plan on the rig's virtual device, changes how the device takes
 * writes, or hooks the program clock to act at a chosen sleep. FaultCells builds the table once,
 * and a cell's position in it is the index by which the matrix test finds it.
 */
#include <cstdint>
#include <utility>

#include "base/result_codes.h"
#include "tests/reliability/fault_cell.h"
#include "tests/reliability/update_rig.h"
#include "tests/support/wire_codes.h"
#include "virtual/corvale/device_reports.h"

namespace corvale::reliability {

namespace {

using test_support::kWireModeSwitch;
using test_support::kWireToNormalMode;
using test_support::kWireToUpdateMode;
using virt::FaultPlan;
using virt::FaultRule;
using virt::RequestPhase;

constexpr std::uint8_t kRefused = 0x01;
constexpr std::uint8_t kWrongKind = 3;  // a read reply to a write
constexpr std::uint16_t kWrongCode = 0x0123;
// Block makes its rule cover this many data requests. With fewer than the update tries, a later
// try would get a normal answer and the "every attempt" cells would no longer fail.
constexpr int kBlockAttempts = 5;
// 601 times 200 is 120,200 ms of program time. ReturnAfter scales it to the rig's clock.
constexpr std::uint32_t kFirstWaitMs = 601 * 200;
constexpr std::uint32_t kProgressStepMs = 500;

// The rules are captured by value and a new plan is built at each arming, so one cell can be armed
// on rig after rig. An empty list installs a plan without faults.
std::function<void(UpdateRig&)> Plan(std::vector<FaultRule> rules) {
    return [rules = std::move(rules)](UpdateRig& rig) {
        FaultPlan plan;
        for (const FaultRule& rule : rules) plan.Add(rule);
        rig.corvale->SetFaultPlan(plan);
    };
}

// Both mode switches carry the same code, and the argument alone tells the way to update mode from
// the way back. A rule without it would match both.
FaultRule Switch(FaultRule rule, std::uint8_t argument) { return rule.OnCode(kWireModeSwitch).OnArgument(argument); }
FaultRule During(FaultRule rule, RequestPhase phase) { return rule.InPhase(phase); }
// Every attempt at data block `block` (from 1): the blocks before it took one attempt each.
FaultRule Block(FaultRule rule, int block) { return rule.InPhase(RequestPhase::Data).From(block, kBlockAttempts); }

// One notification, one ignored report and the reports of a text, put in front of a genuine reply
// to show that the program passes over what it did not ask for.
std::vector<virt::Report> StrayReports() {
    std::vector<virt::Report> reports{virt::NotificationReport(3, 0x0102), virt::IgnoredReport(0x42)};
    for (const virt::Report& r : virt::TextReports(0x10, "stray text between replies")) reports.push_back(r);
    return reports;
}

// Acts at the `count`-th program sleep of `ms` (on the update thread).
std::function<void(UpdateRig&)> AtSleep(std::uint32_t ms, std::uint64_t count, std::function<void(UpdateRig&)> act) {
    // Everything is copied into the arm function, which runs long after this call has returned.
    // The hook keeps a reference to the rig, so the rig must outlive the sleeps that call it.
    return [=](UpdateRig& rig) {
        rig.clock.SetSleepHook([&rig, ms, count, act](std::uint32_t slept, std::uint64_t n) {
            if (slept == ms && n == count) act(rig);
        });
    };
}

// A return from the mode switch that takes `fraction` of the first wait, in real time.
std::uint32_t ReturnAfter(UpdateRig& rig, double fraction) {
    // The fraction is taken of the wait as scaled to real time, then turned back into a device
    // delay by the same clock. With 0.3 the device returns after the real time that 36,060 of the
    // 120,200 ms take, with 2.0 only after twice the whole wait.
    const auto wait = std::chrono::duration_cast<std::chrono::microseconds>(rig.clock.Scaled(kFirstWaitMs));
    return rig.clock.WaitMsFor(std::chrono::microseconds(static_cast<std::int64_t>(static_cast<double>(wait.count()) * fraction)));
}

// The order of the add calls sets the cell indexes, which appear in the test names and the row
// file names. A cell inserted in the middle renumbers those after it.
std::vector<FaultCell> MakeCells() {
    const std::vector<int> ok{kOk};
    const std::vector<int> gone{kLinkStopped};
    const std::vector<int> startRefused{kTransferRefused};
    const std::vector<int> endRefused{kFinishRefused};
    // The device restarts while the switch is retried without pause: each later try meets a
    // device that is leaving (-11, or -7 for a write it no longer takes) or a closed link (-4).
    const std::vector<int> leftDuringRetries{kLinkStopped, kTimeout, kNoLink};
    using S = SwitchBack;
    std::vector<FaultCell> cells;
    auto add = [&](std::string phase, std::string fault, std::vector<int> results, S back,
                   std::function<void(UpdateRig&)> arm, bool slow = false) {
        cells.push_back(FaultCell{std::move(phase), std::move(fault), std::move(results), back, std::move(arm), slow});
    };
    // Arms two things on one rig, the first argument first. The slow-write cell needs it to set a
    // delay at once and hook its removal for later.
    auto both = [](std::function<void(UpdateRig&)> a, std::function<void(UpdateRig&)> b) {
        return [a, b](UpdateRig& rig) {
            a(rig);
            b(rig);
        };
    };

    add("none", "fault-free update", ok, S::Sent, Plan({}));

    const std::string sw = "mode switch";
    // A missing reply does not keep the device from restarting, so the retries run into its
    // departure. The next cell adds StayInMode to the same request, which leaves the time-out as
    // the one allowed result.
    add(sw, "no reply, device restarts", leftDuringRetries, S::NotSent, Plan({Switch(FaultRule::NoReply(), kWireToUpdateMode)}));
    add(sw, "no reply, device stays", {kTimeout}, S::NotSent,
        Plan({Switch(FaultRule::NoReply(), kWireToUpdateMode), Switch(FaultRule::StayInMode(), kWireToUpdateMode)}), true);
    add(sw, "late reply within the time-out", ok, S::Sent, Plan({Switch(FaultRule::DelayReply(2000), kWireToUpdateMode)}));
    add(sw, "refused (status 0x01) every time", {kBadStatus}, S::NotSent,
        Plan({Switch(FaultRule::Status(kRefused), kWireToUpdateMode)}));
    // Nth(1) limits the rule to the first switch to update mode, so the retry is answered normally
    // and the update goes through.
    add(sw, "refused once, then accepted", ok, S::Sent, Plan({Switch(FaultRule::Status(kRefused), kWireToUpdateMode).Nth(1)}));
    add(sw, "wrong kind, device stays", {kBadReply}, S::NotSent,
        Plan({Switch(FaultRule::Kind(kWrongKind), kWireToUpdateMode), Switch(FaultRule::StayInMode(), kWireToUpdateMode)}));
    add(sw, "wrong code, device stays", {kBadReply}, S::NotSent,
        Plan({Switch(FaultRule::Code(kWrongCode), kWireToUpdateMode), Switch(FaultRule::StayInMode(), kWireToUpdateMode)}));
    add(sw, "extra payload byte, device stays", {kBadReply}, S::NotSent,
        Plan({Switch(FaultRule::LengthDelta(1), kWireToUpdateMode), Switch(FaultRule::StayInMode(), kWireToUpdateMode)}));
    // Without StayInMode the device leaves although its reply was bad. The result then depends on
    // whether the bad reply or the departure ends the last try, hence four allowed codes.
    add(sw, "wrong kind, device restarts", {kBadReply, kLinkStopped, kTimeout, kNoLink}, S::NotSent,
        Plan({Switch(FaultRule::Kind(kWrongKind), kWireToUpdateMode)}));
    add(sw, "unplugged before the reply, back in normal mode", leftDuringRetries, S::NotSent,
        Plan({Switch(FaultRule::Unplug(0, 300), kWireToUpdateMode)}));
    add(sw, "stray reports before the reply", ok, S::Sent,
        Plan({Switch(FaultRule::InsertReports(StrayReports(), 0), kWireToUpdateMode)}));
    // The delay is lifted at the first progress sleep, so it weighs on the mode switch and not on
    // the many reports of the image transfer.
    add(sw, "slow writes (100 ms per report)", ok, S::Sent,
        both([](UpdateRig& rig) { rig.device->SetWriteDelay(100); },
             AtSleep(kProgressStepMs, 1, [](UpdateRig& rig) { rig.device->SetWriteDelay(0); })));
    // The delay of 1000 ms is twice the 500 ms a write is given, and it is never lifted, so the
    // retries time out as well.
    add(sw, "writes not taken within 500 ms", {kTimeout}, S::NotSent,
        [](UpdateRig& rig) { rig.device->SetWriteDelay(1000); });

    const std::string wait = "wait for update mode";
    add(wait, "never comes back", {kNoUpdateMode}, S::NotSent, Plan({Switch(FaultRule::NoReturn(), kWireToUpdateMode)}), true);
    add(wait, "stays in normal mode", {kNoUpdateMode}, S::NotSent, Plan({Switch(FaultRule::StayInMode(), kWireToUpdateMode)}),
        true);
    // The plan is built at arming and not with the table, because ReturnAfter needs the clock of
    // the rig that will run the cell.
    add(wait, "comes back late, within the wait", ok, S::Sent, [](UpdateRig& rig) {
        Plan({Switch(FaultRule::LateReturn(ReturnAfter(rig, 0.3)), kWireToUpdateMode)})(rig);
    });
    add(wait, "comes back after the wait", {kNoUpdateMode}, S::NotSent,
        [](UpdateRig& rig) { Plan({Switch(FaultRule::LateReturn(ReturnAfter(rig, 2.0)), kWireToUpdateMode)})(rig); }, true);
    add("waiting progress", "device leaves for good", {kNoUpdateMode}, S::NotSent,
        AtSleep(kProgressStepMs, 10, [](UpdateRig& rig) { rig.corvale->Unplug(); }));
    add("waiting progress", "device leaves and returns", ok, S::Sent,
        [](UpdateRig& rig) {
            // One hook serves both moments: the device goes at the fifth progress sleep and is
            // back at the eighth, three steps or 1500 ms of program time later.
            rig.clock.SetSleepHook([&rig](std::uint32_t ms, std::uint64_t n) {
                if (ms == kProgressStepMs && n == 5) rig.corvale->Unplug();
                if (ms == kProgressStepMs && n == 8) rig.corvale->PlugIn();
            });
        });
    // The second wait may test before the watcher has seen the device go: then the image
    // start meets a link that is failing (-11) or writes that fail at once (-15).
    add("second wait", "device leaves at the last progress step", {kNoUpdateMode, kLinkStopped, kTransferRefused},
        S::Unreceivable,
        AtSleep(kProgressStepMs, 20, [](UpdateRig& rig) { rig.corvale->Unplug(); }));

    const std::string start = "image start";
    add(start, "no reply", startRefused, S::Sent, Plan({During(FaultRule::NoReply(), RequestPhase::Start)}), true);
    add(start, "late reply within the time-out", ok, S::Sent,
        Plan({During(FaultRule::DelayReply(2000), RequestPhase::Start)}));
    add(start, "refused (status 0x01)", startRefused, S::Sent, Plan({During(FaultRule::Status(kRefused), RequestPhase::Start)}));
    add(start, "refused once, then accepted", ok, S::Sent,
        Plan({During(FaultRule::Status(kRefused), RequestPhase::Start).Nth(1)}));
    add(start, "wrong kind", startRefused, S::Sent, Plan({During(FaultRule::Kind(kWrongKind), RequestPhase::Start)}));
    add(start, "wrong code", startRefused, S::Sent, Plan({During(FaultRule::Code(kWrongCode), RequestPhase::Start)}));
    add(start, "extra payload byte", startRefused, S::Sent, Plan({During(FaultRule::LengthDelta(1), RequestPhase::Start)}));
    add(start, "device unplugged before the reply", gone, S::Unreceivable,
        Plan({During(FaultRule::Unplug(0), RequestPhase::Start)}));
    // The twentieth progress sleep is the last one, so the image start is the first request whose
    // writes are not taken. The device stays on the bus, which is why the result is a refused
    // transfer and not a stopped link.
    add(start, "writes no longer taken", startRefused, S::Unreceivable,
        AtSleep(kProgressStepMs, 20, [](UpdateRig& rig) { rig.device->SetWritesTaken(false); }));

    const char* positions[] = {"first", "middle", "last"};
    // Blocks count from 1, as the rules do. The positions array has three names, so kPackageBlocks
    // must not exceed three unless names are added, and the cells below that give block 2 or 3 as
    // a literal rest on the same size.
    for (int block = 1; block <= kPackageBlocks; ++block) {
        const std::string phase = std::string("data block, ") + positions[block - 1];
        add(phase, "refused (status 0x01) every attempt", startRefused, S::Sent,
            Plan({Block(FaultRule::Status(kRefused), block)}));
        // A non-zero block status is fatal on the last block alone: for blocks before it the
        // update goes on and ends with success.
        add(phase, "non-zero block status", block == kPackageBlocks ? startRefused : ok, S::Sent,
            Plan({During(FaultRule::BlockStatus(0x05), RequestPhase::Data).Nth(block)}));
        // Nth(block) hits the first attempt at that block, since the blocks before it took one
        // request each.
        add(phase, "device unplugged before the reply", gone, S::Unreceivable,
            Plan({During(FaultRule::Unplug(0), RequestPhase::Data).Nth(block)}));
        add(phase, "refused once, then accepted", ok, S::Sent,
            Plan({During(FaultRule::Status(kRefused), RequestPhase::Data).Nth(block)}));
    }
    add("data block, first", "no reply", startRefused, S::Sent, Plan({Block(FaultRule::NoReply(), 1)}), true);
    add("data block, middle", "wrong code", startRefused, S::Sent, Plan({Block(FaultRule::Code(kWrongCode), 2)}));
    add("data block, middle", "wrong kind", startRefused, S::Sent, Plan({Block(FaultRule::Kind(kWrongKind), 2)}));
    add("data block, last", "reply one byte short", startRefused, S::Sent, Plan({Block(FaultRule::LengthDelta(-1), 3)}));
    add("data block, middle", "stray reports inside the reply", ok, S::Sent,
        Plan({During(FaultRule::InsertReports(StrayReports(), 0), RequestPhase::Data).Nth(2)}));
    // Set at the last progress sleep, the delay leaves the mode switch and the wait alone and
    // slows the image transfer from its first report.
    add("data blocks", "slow writes (5 ms per report)", ok, S::Sent,
        AtSleep(kProgressStepMs, 20, [](UpdateRig& rig) { rig.device->SetWriteDelay(5); }));

    const std::string end = "image end";
    add(end, "no reply", endRefused, S::Sent, Plan({During(FaultRule::NoReply(), RequestPhase::End)}), true);
    add(end, "refused (status 0x01)", endRefused, S::Sent, Plan({During(FaultRule::Status(kRefused), RequestPhase::End)}));
    add(end, "refused once, then accepted", ok, S::Sent,
        Plan({During(FaultRule::Status(kRefused), RequestPhase::End).Nth(1)}));
    add(end, "wrong code", endRefused, S::Sent, Plan({During(FaultRule::Code(kWrongCode), RequestPhase::End)}));
    add(end, "device unplugged before the reply", gone, S::Unreceivable,
        Plan({During(FaultRule::Unplug(0), RequestPhase::End)}));

    const std::string back = "switch back";
    // The device still returns to normal mode, and that counts: a lost reply here leaves the
    // update a success. It is slow because the reply's time-out has to run out.
    add(back, "no reply", ok, S::Sent, Plan({Switch(FaultRule::NoReply(), kWireToNormalMode)}), true);
    // The device did not come back in normal mode: a failure, however the write went.
    add(back, "refused (status 0x01)", {kNotConfirmed}, S::Sent, Plan({Switch(FaultRule::Status(kRefused), kWireToNormalMode)}));
    // The switch counts as received because the device leaves on that very request. What fails the
    // update is that it does not come back.
    add(back, "device unplugged before the reply", {kNotConfirmed}, S::Sent, Plan({Switch(FaultRule::Unplug(0), kWireToNormalMode)}));
    return cells;
}

}  // namespace

const std::vector<FaultCell>& FaultCells() {
    // Built at the first call and kept to the end of the program, so references to cells stay
    // valid and the test registration can already ask for the size.
    static const std::vector<FaultCell> cells = MakeCells();
    return cells;
}

}  // namespace corvale::reliability
