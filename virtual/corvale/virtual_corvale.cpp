/*
 * Plays the device's side of the protocol: output reports become requests, which are checked,
 * carried out on registers, block memory or the firmware receiver, and answered through Emit,
 * where fault rules alter the outcome. Deliver then passes the resulting actions to the host. When
 * both locks are needed, serial_ is taken before state_: serial_ keeps host callbacks in order,
 * state_ guards the data and is free during a callback. Each leave or return raises generation_,
 * which voids actions planned earlier. Undelayed replies go out on the caller's thread, delayed
 * ones on the timer's.
 */
#include "virtual/corvale/virtual_corvale.h"

#include <algorithm>
#include <array>
#include <utility>

#include "virtual/corvale/command_catalogue.h"
#include "virtual/corvale/device_status.h"
#include "virtual/corvale/hex_text.h"
#include "base/default_clock.h"

namespace corvale::virt {

namespace {

constexpr std::uint16_t kModeSwitchCode = 0x0001;
constexpr std::uint16_t kVersionReadCode = 0x0006;
constexpr std::uint16_t kDeviceInfoCode = 0x0005;
constexpr std::uint16_t kLogPageCode = 0x0204;
constexpr std::uint16_t kLogPageInvertedCode = 0x0205;
constexpr std::uint16_t kSerialRecordCode = 0x0402;
constexpr std::size_t kVersionTextLength = 16;
constexpr const char* kSerialNumber = "CV-0000000001";

// Which requests make up a firmware transfer. Data requests carry a 6-byte prefix (offset,
// CRC) before the block.
struct TransferCode {
    std::uint16_t code;
    RequestPhase phase;
    TransferKind kind;
    int requestLength;  // -1: 6 + the block
    bool sendsArgument;
};

// The lengths match the fields HandleTransfer reads without further checks. An image start has a
// target byte, a 32-bit and a 16-bit number, 1 + 4 + 2 = 7 bytes; a module start has no target
// byte, which leaves 6.
constexpr std::array kTransferCodes{
    TransferCode{0x0900, RequestPhase::Start, TransferKind::Image, 7, false},
    TransferCode{0x0901, RequestPhase::Data, TransferKind::Image, -1, false},
    TransferCode{0x0903, RequestPhase::End, TransferKind::Image, 0, false},
    TransferCode{0x0D08, RequestPhase::Start, TransferKind::Module, 6, false},
    TransferCode{0x0D09, RequestPhase::Data, TransferKind::Module, -1, false},
    TransferCode{0x0D0B, RequestPhase::Apply, TransferKind::Module, 0, true},
};

// Null sends the request down the ordinary command path. HandleTransfer looks the code up again
// and relies on a row being there, so it may only be called for codes found here.
const TransferCode* FindTransferCode(std::uint16_t code) {
    for (const TransferCode& entry : kTransferCodes) {
        if (entry.code == code) return &entry;
    }
    return nullptr;
}

std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// The bytes are widened before shifting, because a promoted byte of 0x80 or more shifted by 24
// would reach the sign bit of an int.
std::uint32_t Le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// What is wrong with a request's header, measured against the command list or the
// transfer codes; empty for a well-formed request.
std::vector<std::string> HeaderProblems(const std::vector<std::uint8_t>& request, const std::vector<std::uint8_t>& payload,
                                        const TransferCode* transfer) {
    const std::uint8_t kind = request[0];
    const auto code = static_cast<std::uint16_t>(request[1] | (request[2] << 8));
    const std::uint8_t argument = request[3];
    const std::uint8_t extra = request[4];
    std::vector<std::string> problems;
    if (kind != kWrite && kind != kRead) problems.push_back("kind " + std::to_string(kind) + " is neither Write nor Read");
    if (request[5] != 0) problems.push_back("reserved byte 5 is " + HexText(request[5], 2));
    const CommandEntry* entry = FindCommand(kind, code);
    if (transfer) {
        // A data request needs at least its prefix, since HandleTransfer subtracts 6 from the size
        // to get the block length. A payload of exactly 6 bytes passes as an empty block.
        const bool lengthOk = transfer->requestLength < 0
                                  ? payload.size() >= 6
                                  : payload.size() == static_cast<std::size_t>(transfer->requestLength);
        if (!lengthOk) problems.push_back("payload of " + std::to_string(payload.size()) + " bytes");
        if (!transfer->sendsArgument && argument != 0) problems.push_back("argument " + std::to_string(argument) + ", not 0");
        if (extra != 0) problems.push_back("byte 4 is " + HexText(extra, 2) + ", not 0");
    } else if (entry) {
        std::size_t expected = entry->requestLength;
        // The 16-bit length at offset 4 must agree with the bytes that arrived: a length of 16
        // calls for 22 bytes. A payload too short to hold that field is measured against 6 and so
        // fails.
        if (entry->requestLength == kBlockSized) expected = payload.size() >= 6 ? 6u + Le16(payload.data() + 4) : 6u;
        if (payload.size() != expected) {
            problems.push_back("payload of " + std::to_string(payload.size()) + " bytes, " + std::to_string(expected) +
                               " expected");
        }
        if (!entry->sendsArgument && argument != 0) problems.push_back("argument " + std::to_string(argument) + ", not 0");
    } else if (kind == kWrite || kind == kRead) {
        // A bad kind has been reported above, so the code is only called unknown when the kind is
        // valid.
        problems.push_back("unknown code");
    }
    return problems;
}

void PutText(std::vector<std::uint8_t>& out, const std::string& text, std::size_t width) {
    // Writes exactly width bytes: "3.12" in a 16-byte field is followed by twelve zeros. Longer
    // text is cut, and text that fills the field has no terminating zero.
    for (std::size_t i = 0; i < width; ++i) out.push_back(i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0);
}

}  // namespace

// Keyed by the selector that a version Read sends as its argument. The entry for 0x21 is also the
// version shown in the device information.
std::map<std::uint8_t, std::string> DefaultInstalledVersions() {
    return {{0x00, "3.12"}, {0x01, "3.12"}, {0x20, "3.12"}, {0x21, "3.12"}, {0x22, "3.12"}};
}

VirtualCorvale::HostAction VirtualCorvale::HostAction::Send(const Report& report) {
    HostAction action;
    action.report = report;
    return action;
}

// Without comeBackIn no return is planned, and the device stays off the bus until PlugIn or
// PowerCycle brings it back.
VirtualCorvale::HostAction VirtualCorvale::HostAction::Leave(std::optional<DeviceMode> comeBackIn, std::uint32_t afterMs) {
    HostAction action;
    action.type = Type::Leave;
    action.comeBackIn = comeBackIn;
    action.comeBackAfterMs = afterMs;
    return action;
}

VirtualCorvale::HostAction VirtualCorvale::HostAction::Return(DeviceMode mode) {
    HostAction action;
    action.type = Type::Return;
    action.mode = mode;
    return action;
}

// What a request causes beyond its reply. The handlers only note it here; Emit decides the timing
// and lets fault rules suppress or change it.
struct VirtualCorvale::Effects {
    std::uint32_t replyDelayMs = 0;
    std::optional<DeviceMode> switchTo;
    std::optional<std::uint8_t> completion;  // apply: result of the completion notification
};

VirtualCorvale::VirtualCorvale(VirtualCorvaleConfig config)
    : config_(std::move(config)),
      mode_(config_.startMode),
      attached_(config_.startAttached),
      versions_(config_.versions) {}

// The timer's tasks capture this, so the thread has to be joined before the members they use are
// destroyed.
VirtualCorvale::~VirtualCorvale() { timer_.Stop(); }

void VirtualCorvale::Bind(DeviceHost& host) {
    // Waits for a delivery in progress, so the host is not exchanged between two of its callbacks.
    // As callbacks run with serial_ held, a host must not call back into a method that takes
    // serial_.
    std::lock_guard<std::mutex> serial(serial_);
    std::lock_guard<std::mutex> lock(state_);
    host_ = &host;
}

std::chrono::nanoseconds VirtualCorvale::Delay(std::uint32_t ms) const {
    // The clock decides how long the nominal milliseconds last. Callers treat a delay of 0 as
    // immediate and do not ask the clock.
    Clock& clock = config_.clock ? *config_.clock : CurrentClock();
    return clock.WaitDuration(ms);
}

std::uint16_t VirtualCorvale::ProductIdOf(DeviceMode mode) const {
    return mode == DeviceMode::Update ? kDeviceUpdateProductId : config_.normalProductId;
}

// The caller holds state_, as this appends to the shared list without locking.
void VirtualCorvale::Record(const std::vector<std::string>& violations) {
    violations_.insert(violations_.end(), violations.begin(), violations.end());
}

void VirtualCorvale::OnOutputReport(const std::uint8_t* data) {
    std::lock_guard<std::mutex> serial(serial_);
    // Collects the actions due at once. They are delivered after state_ is released, because
    // Deliver locks it again and the host may query the device from its callback.
    Actions now;
    std::uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(state_);
        // A device off the bus hears nothing; a write that raced with the leave is lost.
        if (!attached_) return;
        RequestAssembler::Outcome outcome = assembler_.Add(data);
        Record(outcome.violations);
        if (outcome.request) HandleRequest(*outcome.request, now);
        generation = generation_;
    }
    Deliver(now, generation);
}

void VirtualCorvale::HandleRequest(const std::vector<std::uint8_t>& request, Actions& now) {
    const std::uint8_t kind = request[0];
    const auto code = static_cast<std::uint16_t>(request[1] | (request[2] << 8));
    const std::uint8_t argument = request[3];
    const std::vector<std::uint8_t> payload(request.begin() + 8, request.end());

    // Counted before the checks, so malformed requests show up in RequestCount and ModeSwitchCount
    // too.
    ++requestCounts_[code];
    if (kind == kWrite && code == kModeSwitchCode) ++modeSwitchCounts_[argument];

    // Only a Write can belong to a transfer; a Read with the same code is judged by the command
    // list.
    const TransferCode* transfer = kind == kWrite ? FindTransferCode(code) : nullptr;
    const std::vector<std::string> problems = HeaderProblems(request, payload, transfer);

    const RequestPhase phase = transfer ? transfer->phase : RequestPhase::Command;
    // Rules fire for malformed requests as well, so a fault can still alter or suppress the reply
    // that reports the malformed status.
    const std::vector<std::size_t> fired = faults_.Fire(RequestFacts{code, argument, phase});
    if (!fired.empty()) faultFired_.notify_all();

    Effects effects;
    Response response;
    if (!problems.empty()) {
        // Each problem becomes its own violation, but the host gets a single reply. No handler
        // runs, so a malformed request changes neither registers, memory nor the receiver.
        for (const std::string& problem : problems) {
            violations_.push_back("request " + HexText(code, 4) + " of kind " + std::to_string(kind) + ": " + problem);
        }
        response.kind = kind == kRead ? kReadReply : kWriteReply;
        response.code = code;
        response.status = kStatusMalformed;
    } else if (transfer) {
        response = HandleTransfer(code, argument, payload, effects);
    } else {
        response = HandleCommand(kind, code, argument, payload, effects);
    }
    Emit(std::move(response), fired, phase == RequestPhase::Data, effects, now);
}

Response VirtualCorvale::HandleCommand(std::uint8_t kind, std::uint16_t code, std::uint8_t argument,
                                       const std::vector<std::uint8_t>& payload, Effects& effects) {
    // Cannot be null here: HeaderProblems reports a valid kind without a catalogue entry as an
    // unknown code and rejects the other kinds.
    const CommandEntry& entry = *FindCommand(kind, code);
    Response response;
    response.kind = kind == kWrite ? kWriteReply : kReadReply;
    response.code = code;
    // A block reply's size depends on the length the host asks for, so it is built further down.
    if (entry.replyLength != kBlockSized) response.payload.assign(entry.replyLength, 0);

    if (kind == kWrite) {
        if (entry.requestLength == kBlockSized) {
            // The header check has matched the length field with the payload, so everything after
            // the 6-byte prefix is data for the address in bytes 0-3.
            memory_.Write(code, Le32(payload.data()), payload.data() + 6, payload.size() - 6);
        } else {
            registers_.Write(entry, argument, payload);
        }
        if (code == kModeSwitchCode) {
            // Asking for the mode the device is already in is answered like any other Write but
            // causes no restart. The switch itself is left to Emit, as the reply has to go out
            // first.
            if (argument == 0 && mode_ == DeviceMode::Normal) effects.switchTo = DeviceMode::Update;
            if (argument == 1 && mode_ == DeviceMode::Update) effects.switchTo = DeviceMode::Normal;
        }
        return response;
    }

    switch (code) {
        case kVersionReadCode: {
            const auto it = versions_.find(argument);
            // The text replaces the zeros assigned above; appending to them would shift it. An
            // unknown selector yields 16 zero bytes and no error status.
            response.payload.clear();
            PutText(response.payload, it == versions_.end() ? std::string() : it->second, kVersionTextLength);
            break;
        }
        case kDeviceInfoCode: {
            const auto main = versions_.find(0x21);
            response.payload.clear();
            // The fields have fixed widths, 40 + 4 + 16 + 16 = 76 bytes, so each starts at the
            // same offset whatever the text before it.
            PutText(response.payload, "Corvale conference device", 40);
            PutText(response.payload, "CVL1", 4);
            PutText(response.payload, kSerialNumber, 16);
            PutText(response.payload, main == versions_.end() ? std::string() : main->second, 16);
            break;
        }
        case kLogPageCode:
        case kLogPageInvertedCode:
            // A recognisable page: byte i is (i + argument) mod 256, inverted for the second code.
            for (std::size_t i = 0; i < response.payload.size(); ++i) {
                // The cast does the wrapping: with argument 3, byte 254 is 257 - 256 = 1, and its
                // inverted form is 0xFE.
                const auto value = static_cast<std::uint8_t>(i + argument);
                response.payload[i] = code == kLogPageCode ? value : static_cast<std::uint8_t>(~value);
            }
            break;
        case kSerialRecordCode: {
            response.argument = 1;  // one record
            const std::string serial = kSerialNumber;
            // A length byte of 13 precedes the text, so the catalogue must give this reply at
            // least 14 bytes; the copy does not enlarge the payload.
            response.payload[0] = static_cast<std::uint8_t>(serial.size());
            std::copy(serial.begin(), serial.end(), response.payload.begin() + 1);
            break;
        }
        default:
            if (entry.replyLength == kBlockSized) {
                const std::uint32_t address = Le32(payload.data());
                const std::uint16_t length = Le16(payload.data() + 4);
                // The largest block that fits is 65529 bytes, as 6 + 65529 = 65535.
                if (length > 0xFFFF - 6) {
                    violations_.push_back("block read " + HexText(code, 4) + " of " + std::to_string(length) +
                                          " bytes: the reply's length field cannot hold 6 + that");
                    response.status = kStatusMalformed;
                    break;
                }
                // The reply repeats the request's address and length ahead of the data, so a
                // 16-byte read returns 22 bytes.
                response.payload.assign(payload.begin(), payload.begin() + 6);
                const std::vector<std::uint8_t> data = memory_.Read(code, address, length);
                response.payload.insert(response.payload.end(), data.begin(), data.end());
            } else {
                RegisterStore::Value value = registers_.Read(entry, argument, payload);
                if (entry.replyLength == 0) response.argument = value.argument;
                response.payload = std::move(value.payload);
            }
            break;
    }
    return response;
}

Response VirtualCorvale::HandleTransfer(std::uint16_t code, std::uint8_t argument,
                                        const std::vector<std::uint8_t>& payload, Effects& effects) {
    const TransferCode& transfer = *FindTransferCode(code);
    Response response;
    response.kind = kWriteReply;
    response.code = code;
    // A data reply carries the result of its block in payload byte 0, apart from the status in the
    // header. It starts as good and is overwritten below.
    if (transfer.phase == RequestPhase::Data) response.payload.assign(1, kBlockGood);

    // Checked before the receiver is touched, so a refused request neither starts nor disturbs a
    // transfer. A data request is refused twice over, in the status and in its block byte.
    if (config_.transfersOnlyInUpdateMode && mode_ != DeviceMode::Update) {
        violations_.push_back("transfer request " + HexText(code, 4) + " while the device is in normal mode");
        response.status = kStatusRefused;
        if (!response.payload.empty()) response.payload[0] = kBlockNoTransfer;
        return response;
    }

    FirmwareReceiver::Violations violations;
    const std::uint8_t* p = payload.data();
    switch (transfer.phase) {
        case RequestPhase::Start:
            // A module start is the image layout without the leading target byte, so its numbers
            // sit one byte earlier and the receiver is given target 0.
            response.status = transfer.kind == TransferKind::Image
                                  ? receiver_.Start(transfer.kind, p[0], Le32(p + 1), Le16(p + 5), violations)
                                  : receiver_.Start(transfer.kind, 0, Le32(p), Le16(p + 4), violations);
            // A taken start erases the image's place in flash.
            if (response.status == kStatusOk) imageUnfinished_ = true;
            break;
        case RequestPhase::Data:
            response.payload[0] = receiver_.Data(transfer.kind, Le32(p), Le16(p + 4), p + 6, payload.size() - 6, violations);
            break;
        case RequestPhase::End: {
            const FirmwareReceiver::EndResult end = receiver_.End(violations);
            response.status = end.status;
            // Without an installed image the old version stays listed and imageUnfinished_ keeps
            // its value.
            if (end.installed) {
                versions_[end.installed->selector] = end.installed->version;
                imageUnfinished_ = false;
            }
            // The reply is held back for this time whether or not the image was accepted.
            effects.replyDelayMs = config_.endPhaseMs;
            break;
        }
        case RequestPhase::Apply:
            // Logged before the receiver judges the step, so AppliedSteps also contains steps that
            // did not succeed.
            appliedSteps_.push_back(argument);
            // The result does not travel in this reply; Emit sends it later as a notification of
            // its own.
            effects.completion = receiver_.Apply(argument, violations);
            if (*effects.completion == kApplyDone) imageUnfinished_ = false;
            break;
        default:
            break;
    }
    Record(violations);
    return response;
}

void VirtualCorvale::Emit(Response response, const std::vector<std::size_t>& fired, bool dataPhase, Effects effects,
                          Actions& now) {
    bool noReply = false;
    bool noCompletion = false;
    bool stayInMode = false;
    bool noReturn = false;
    std::uint32_t delay = effects.replyDelayMs;
    std::uint32_t returnAfter = config_.reEnumerationDelayMs;
    // This pointer and those in inserts refer into the current plan. They stay valid because
    // state_ is held throughout and SetFaultPlan needs it too.
    const FaultRule* unplug = nullptr;
    std::vector<const FaultRule*> inserts;

    // Rules act in the order they fired. Delays add up, so 100 and 50 ms hold the reply for 150 ms
    // more, while for status, kind or code the last rule wins.
    for (std::size_t index : fired) {
        const FaultRule& rule = faults_.Plan().rules[index];
        switch (rule.action) {
            case FaultAction::NoReply: noReply = true; break;
            case FaultAction::DelayReply: delay += rule.delayMs; break;
            case FaultAction::Status: response.status = static_cast<std::uint8_t>(rule.value); break;
            case FaultAction::Kind: response.kind = static_cast<std::uint8_t>(rule.value); break;
            case FaultAction::Code: response.code = static_cast<std::uint16_t>(rule.value); break;
            case FaultAction::LengthDelta: {
                // The result is kept within what a 16-bit length can express: a 4-byte payload
                // with a delta of -10 becomes empty, and added bytes are zero.
                const long size = static_cast<long>(response.payload.size()) + rule.value;
                response.payload.resize(static_cast<std::size_t>(std::clamp(size, 0L, 0xFFFFL)), 0);
                break;
            }
            case FaultAction::BlockStatus:
                // Byte 0 is a block result only in a data reply; in other replies it is ordinary
                // payload and is left alone.
                if (dataPhase && !response.payload.empty()) response.payload[0] = static_cast<std::uint8_t>(rule.value);
                break;
            case FaultAction::CompletionResult:
                if (effects.completion) effects.completion = static_cast<std::uint8_t>(rule.value);
                break;
            case FaultAction::NoCompletion: noCompletion = true; break;
            case FaultAction::Unplug: unplug = &rule; break;
            case FaultAction::InsertReports: inserts.push_back(&rule); break;
            case FaultAction::NoReturn: noReturn = true; break;
            case FaultAction::LateReturn: returnAfter = rule.delayMs; break;
            case FaultAction::StayInMode: stayInMode = true; break;
        }
    }

    std::vector<Report> reports;
    if (!noReply) reports = ResponseReports(response);
    for (const FaultRule* rule : inserts) {
        // The value is a position among the reports gathered so far, earlier insertions included:
        // 1 inserts behind the first report. After a suppressed reply the list is empty, so the
        // inserted reports go out alone.
        const auto at = static_cast<std::size_t>(std::clamp<long>(rule->value, 0, static_cast<long>(reports.size())));
        reports.insert(reports.begin() + static_cast<std::ptrdiff_t>(at), rule->reports.begin(), rule->reports.end());
    }
    if (unplug) {
        // The rule's value is how many reports still get out before the device vanishes: 1 keeps
        // the first of three, 0 or less keeps none.
        reports.resize(std::min(reports.size(), static_cast<std::size_t>(std::max(unplug->value, 0))));
    }

    Actions reply;
    for (const Report& report : reports) reply.push_back(HostAction::Send(report));
    if (unplug) {
        // The leave is in the same list as the reports, so it follows the last of them. After a
        // replug the device is back in its current mode, even if the request asked for a switch.
        reply.push_back(unplug->replugAfterMs ? HostAction::Leave(mode_, *unplug->replugAfterMs) : HostAction::Leave());
    }
    Later(delay, std::move(reply), &now);

    // A mode switch the device refuses (a failing status) does not restart it.
    const bool accepted = response.status == kStatusOk || response.status == 0xFE;
    // Fault rules have been applied to the status by now, so an injected failure cancels the
    // switch too. A suppressed reply does not, since the status remains accepted. An unplug
    // already contains its own leave.
    if (effects.switchTo && accepted && !unplug && !stayInMode) {
        const HostAction leave = noReturn ? HostAction::Leave() : HostAction::Leave(effects.switchTo, returnAfter);
        LeaveOnceRead(delay, leave);
    }
    if (effects.completion && !noCompletion) {
        // Counted from the reply, not from the request: a reply delay of 100 ms and an apply time
        // of 400 ms put the notification at 500 ms. If the device leaves in between, the changed
        // generation voids it.
        Later(delay + config_.applyMs, {HostAction::Send(NotificationReport(4, *effects.completion))},
              &now);
    }
}

void VirtualCorvale::LeaveOnceRead(std::uint32_t replyDelayMs, const HostAction& leave) {
    const std::uint64_t generation = generation_;
    const std::chrono::nanoseconds replyDelay = replyDelayMs == 0 ? std::chrono::nanoseconds(0) : Delay(replyDelayMs);
    // The limit starts when the reply is due, so a long reply delay does not use up the host's
    // time for reading it.
    const auto bound = std::chrono::steady_clock::now() + replyDelay + config_.replyReadBound;
    // Scheduled after the reply, so it runs after the reply has reached the host.
    timer_.Schedule(replyDelay, [this, generation, leave, bound] { AwaitReplyRead(generation, leave, bound); });
}

void VirtualCorvale::AwaitReplyRead(std::uint64_t generation, const HostAction& leave,
                                    std::chrono::steady_clock::time_point bound) {
    constexpr std::chrono::milliseconds kSlice{5};
    DeviceHost* host = nullptr;
    {
        // A reply sent from the writer's thread is queued once serial_ is free.
        std::lock_guard<std::mutex> serial(serial_);
        std::lock_guard<std::mutex> lock(state_);
        // The device has left or come back since the switch was planned, so this leave no longer
        // applies.
        if (generation_ != generation) return;
        host = host_;
    }
    const auto now = std::chrono::steady_clock::now();
    // No lock is held while waiting, so the host can keep writing. Past the bound the device
    // leaves even if the reply was never read, and without a host it does not wait at all.
    if (host && now < bound &&
        !host->WaitUntilInputRead(std::min<std::chrono::nanoseconds>(kSlice, bound - now))) {
        // Waits in slices of at most 5 ms and queues itself again, because one long wait would
        // block the timer's only thread. With a delay of 0 it lines up behind tasks that are
        // already overdue.
        timer_.Schedule(std::chrono::nanoseconds(0), [this, generation, leave, bound] {
            AwaitReplyRead(generation, leave, bound);
        });
        return;
    }
    std::lock_guard<std::mutex> lock(state_);
    // The state may have changed during the unlocked wait, hence the second check. The leave delay
    // runs from the moment the wait ended.
    if (generation_ == generation) Later(config_.leaveDelayMs, {leave}, nullptr);
}

void VirtualCorvale::Later(std::uint32_t delayMs, Actions actions, Actions* now) {
    if (actions.empty()) return;
    // Undelayed actions join the caller's list and keep their place behind what is already in it.
    // A null list forces even a delay of 0 onto the timer thread.
    if (delayMs == 0 && now) {
        now->insert(now->end(), actions.begin(), actions.end());
        return;
    }
    // Taken while the caller holds state_, when the actions are planned. Reading it as late as the
    // task's run would make outdated actions look current.
    const std::uint64_t generation = generation_;
    const std::chrono::nanoseconds delay = delayMs == 0 ? std::chrono::nanoseconds(0) : Delay(delayMs);
    timer_.Schedule(delay, [this, generation, actions = std::move(actions)] {
        std::lock_guard<std::mutex> serial(serial_);
        Deliver(actions, generation);
    });
}

void VirtualCorvale::Deliver(const Actions& actions, std::uint64_t generation) {
    // The caller holds serial_ but not state_, which is locked anew for each action and released
    // before the host is called. A stale generation or an unsuitable attachment state ends the
    // whole list, not just the one action.
    for (const HostAction& action : actions) {
        DeviceHost* host = nullptr;
        bool detachOwed = false;
        {
            std::lock_guard<std::mutex> lock(state_);
            // Whatever was planned before the device left or came back is void.
            if (generation_ != generation) return;
            host = host_;
            switch (action.type) {
                case HostAction::Type::Send:
                    if (!attached_) return;
                    break;
                case HostAction::Type::Leave:
                    if (!attached_) return;
                    attached_ = false;
                    detachOwed_ = true;
                    // The local copy follows the new value, so that this list's own leave does not
                    // void the actions after it, while those planned elsewhere become stale.
                    generation = ++generation_;
                    assembler_.Reset();
                    // The host hears of the leave from the worker thread, never from inside
                    // its own write call.
                    timer_.Schedule(std::chrono::nanoseconds(0), [this, generation, action] {
                        std::lock_guard<std::mutex> serial(serial_);
                        DeviceHost* leftHost = nullptr;
                        bool owed = false;
                        {
                            std::lock_guard<std::mutex> inner(state_);
                            // Whoever clears the flag first reports the detach, either this task
                            // or a return that overtook it, so the host hears of each leave once.
                            owed = std::exchange(detachOwed_, false);
                            leftHost = host_;
                            // The time until the return starts here, as the leave is reported. If
                            // PlugIn or PowerCycle has changed the generation meanwhile, this
                            // return is not planned, but the detach is still sent.
                            if (generation_ == generation && action.comeBackIn) {
                                Later(action.comeBackAfterMs, {HostAction::Return(*action.comeBackIn)}, nullptr);
                            }
                        }
                        if (owed && leftHost) leftHost->Detach();
                    });
                    continue;
                case HostAction::Type::Return:
                    if (attached_) return;
                    attached_ = true;
                    mode_ = action.mode;
                    generation = ++generation_;
                    assembler_.Reset();
                    // A restart loses a transfer in progress. Installed versions, registers, block
                    // memory and imageUnfinished_ survive it.
                    receiver_ = FirmwareReceiver{};
                    detachOwed = std::exchange(detachOwed_, false);
                    break;
            }
        }
        // Without a bound host the changes of state above still take effect; only the callback is
        // skipped.
        if (!host) continue;
        if (action.type == HostAction::Type::Send) {
            host->SendInputReport(action.report.data());
        } else {
            // A leave the host has not heard of yet comes before the return.
            if (detachOwed) host->Detach();
            // The mode comes from the action because mode_ may not be read here, with state_
            // released.
            host->Attach(ProductIdOf(action.mode));
        }
    }
}

void VirtualCorvale::SetFaultPlan(FaultPlan plan) {
    std::lock_guard<std::mutex> lock(state_);
    faults_.SetPlan(std::move(plan));
}

// These reports bypass the request path and the fault rules. If the device is off the bus, Deliver
// drops them.
void VirtualCorvale::SendReports(const std::vector<Report>& reports) {
    std::lock_guard<std::mutex> serial(serial_);
    Actions actions;
    for (const Report& report : reports) actions.push_back(HostAction::Send(report));
    std::uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(state_);
        generation = generation_;
    }
    Deliver(actions, generation);
}

void VirtualCorvale::SendNotification(std::uint8_t kind, std::uint16_t value) {
    SendReports({NotificationReport(kind, value)});
}

void VirtualCorvale::SendText(std::uint8_t code, const std::string& text) { SendReports(TextReports(code, text)); }

void VirtualCorvale::Unplug() {
    std::lock_guard<std::mutex> serial(serial_);
    std::uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(state_);
        generation = generation_;
    }
    // No return is planned with this leave. For a device already off the bus, Deliver stops at
    // once and nothing changes.
    Deliver({HostAction::Leave()}, generation);
}

// Brings the device back in the mode it had when it left. On an attached device it has no effect;
// otherwise the new generation voids a return that was still planned.
void VirtualCorvale::PlugIn() {
    std::lock_guard<std::mutex> serial(serial_);
    std::uint64_t generation = 0;
    DeviceMode mode = DeviceMode::Normal;
    {
        std::lock_guard<std::mutex> lock(state_);
        generation = generation_;
        mode = mode_;
    }
    Deliver({HostAction::Return(mode)}, generation);
}

void VirtualCorvale::PowerCycle() {
    std::lock_guard<std::mutex> serial(serial_);
    std::uint64_t generation = 0;
    HostAction leave;
    {
        std::lock_guard<std::mutex> lock(state_);
        // An image that was started but not completed cannot be booted, so the device comes up in
        // update mode until a transfer succeeds.
        const DeviceMode bootMode = imageUnfinished_ ? DeviceMode::Update : DeviceMode::Normal;
        if (!attached_) {
            // Already off the bus, restarting: the return it had planned is void.
            ++generation_;
            // A detach still owed to the host is not lost by the raised generation: it depends on
            // detachOwed_ alone and is sent before the attach.
            Later(config_.reEnumerationDelayMs, {HostAction::Return(bootMode)}, nullptr);
            return;
        }
        generation = generation_;
        leave = HostAction::Leave(bootMode, config_.reEnumerationDelayMs);
    }
    Deliver({leave}, generation);
}

DeviceMode VirtualCorvale::Mode() const {
    std::lock_guard<std::mutex> lock(state_);
    return mode_;
}

// While the device is off the bus, this is the id belonging to its last mode, not necessarily the
// one it will return with.
std::uint16_t VirtualCorvale::ProductId() const {
    std::lock_guard<std::mutex> lock(state_);
    return ProductIdOf(mode_);
}

bool VirtualCorvale::Attached() const {
    std::lock_guard<std::mutex> lock(state_);
    return attached_;
}

std::string VirtualCorvale::InstalledVersion(std::uint8_t selector) const {
    std::lock_guard<std::mutex> lock(state_);
    const auto it = versions_.find(selector);
    return it == versions_.end() ? std::string() : it->second;
}

int VirtualCorvale::RequestCount(std::uint16_t code) const {
    std::lock_guard<std::mutex> lock(state_);
    const auto it = requestCounts_.find(code);
    return it == requestCounts_.end() ? 0 : it->second;
}

int VirtualCorvale::ModeSwitchCount(std::uint8_t argument) const {
    std::lock_guard<std::mutex> lock(state_);
    const auto it = modeSwitchCounts_.find(argument);
    return it == modeSwitchCounts_.end() ? 0 : it->second;
}

// Returns a copy, so the caller can go through it while further requests add violations.
std::vector<std::string> VirtualCorvale::Violations() const {
    std::lock_guard<std::mutex> lock(state_);
    return violations_;
}

int VirtualCorvale::FaultFireCount(std::size_t rule) const {
    std::lock_guard<std::mutex> lock(state_);
    return faults_.FireCount(rule);
}

bool VirtualCorvale::WaitForFault(std::size_t rule, int times, std::chrono::milliseconds deadline) const {
    std::unique_lock<std::mutex> lock(state_);
    // HandleRequest notifies after rules fire. The count is tested before the first wait, so
    // firings that already happened satisfy the call at once; false means the deadline passed
    // first.
    return faultFired_.wait_for(lock, deadline, [&] { return faults_.FireCount(rule) >= times; });
}

std::vector<std::uint8_t> VirtualCorvale::AppliedSteps() const {
    std::lock_guard<std::mutex> lock(state_);
    return appliedSteps_;
}

std::vector<std::uint8_t> VirtualCorvale::ReadBlockMemory(std::uint16_t code, std::uint32_t address,
                                                          std::size_t length) const {
    std::lock_guard<std::mutex> lock(state_);
    return memory_.Read(code, address, length);
}

std::size_t VirtualCorvale::PendingTasks() const { return timer_.Pending(); }

// Tasks that schedule a successor do so while they still count as running, so a chain such as
// leave, detach and return is not taken for idle halfway through.
bool VirtualCorvale::WaitUntilIdle(std::chrono::milliseconds deadline) const { return timer_.WaitIdle(deadline); }

}  // namespace corvale::virt
