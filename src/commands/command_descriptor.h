#pragma once

#include <array>
#include <cstdint>

#include "commands/command_params.h"
#include "commands/message_header.h"

// How one command turns the parameter block into a request and its reply back into the
// block, as data: the shared exchange routine (commands/command_exchange.h) reads it.
// The ten common shapes are the functions ShapeA to ShapeJ below; other commands are
// spelled out with the same builders.
namespace corvale {

// What the shared exchange does besides the plain steps.
enum class Handling : std::uint8_t {
    Exchange,      // the shared steps only
    TextReceiver,  // 37: sets the link's text receiver before sending
    BlockWrite,    // 120, 124: L data bytes from the caller's buffer follow the payload
    BlockRead,     // 121, 125: L data bytes of the reply go into the caller's buffer
};

// One run of bytes between the block (or the caller's buffer) and the payload.
struct FieldCopy {
    std::uint16_t blockPos = 0;   // position in the block, or offset in the caller's buffer
    std::uint16_t payloadPos = 0;
    std::uint16_t count = 0;
    bool terminated = false;      // a zero byte follows the copy in the block
    bool toCallerBuffer = false;  // into the buffer whose address is at params_layout::kBuffer
};

struct CommandDescriptor {
    MessageKind kind = MessageKind::Write;
    std::uint16_t code = 0;
    bool sendsArgument = false;
    bool sendsExtra = true;
    std::uint32_t timeoutMs = 5000;
    std::uint16_t requestLength = 0;  // fixed payload bytes
    std::array<FieldCopy, 2> sends{};
    std::uint8_t sendCount = 0;
    std::uint16_t replyLength = 0;    // fixed reply payload bytes
    std::array<FieldCopy, 4> takes{};
    std::uint8_t takeCount = 0;
    std::int16_t argumentTo = -1;     // block position of the reply's argument byte
    Handling handling = Handling::Exchange;

    constexpr CommandDescriptor Arg() const {
        CommandDescriptor s = *this;
        s.sendsArgument = true;
        return s;
    }
    // Request byte 4 is 0 instead of the block's `extra`.
    constexpr CommandDescriptor NoExtra() const {
        CommandDescriptor s = *this;
        s.sendsExtra = false;
        return s;
    }
    constexpr CommandDescriptor Timeout(std::uint32_t ms) const {
        CommandDescriptor s = *this;
        s.timeoutMs = ms;
        return s;
    }
    // Appends block positions blockPos .. blockPos + count - 1 to the request payload.
    constexpr CommandDescriptor Send(std::uint16_t blockPos, std::uint16_t count) const {
        CommandDescriptor s = *this;
        s.sends[s.sendCount++] = FieldCopy{blockPos, s.requestLength, count, false, false};
        s.requestLength = static_cast<std::uint16_t>(s.requestLength + count);
        return s;
    }
    constexpr CommandDescriptor Reply(std::uint16_t length) const {
        CommandDescriptor s = *this;
        s.replyLength = length;
        return s;
    }
    constexpr CommandDescriptor Take(std::uint16_t blockPos, std::uint16_t payloadPos, std::uint16_t count) const {
        return Taking(FieldCopy{blockPos, payloadPos, count, false, false});
    }
    // A text: the copy plus a terminating zero byte in the block.
    constexpr CommandDescriptor TakeText(std::uint16_t blockPos, std::uint16_t payloadPos, std::uint16_t count) const {
        return Taking(FieldCopy{blockPos, payloadPos, count, true, false});
    }
    constexpr CommandDescriptor TakeToBuffer(std::uint16_t payloadPos, std::uint16_t count) const {
        return Taking(FieldCopy{0, payloadPos, count, false, true});
    }
    constexpr CommandDescriptor TakeArgument(std::int16_t blockPos) const {
        CommandDescriptor s = *this;
        s.argumentTo = blockPos;
        return s;
    }
    constexpr CommandDescriptor With(Handling h) const {
        CommandDescriptor s = *this;
        s.handling = h;
        return s;
    }

private:
    constexpr CommandDescriptor Taking(FieldCopy copy) const {
        CommandDescriptor s = *this;
        s.takes[s.takeCount++] = copy;
        return s;
    }
};

constexpr CommandDescriptor Write(std::uint16_t code) {
    CommandDescriptor s;
    s.kind = MessageKind::Write;
    s.code = code;
    return s;
}

constexpr CommandDescriptor Read(std::uint16_t code) {
    CommandDescriptor s;
    s.kind = MessageKind::Read;
    s.code = code;
    return s;
}

// The ten common shapes; "arg" shapes send b 0 as the request's argument byte.
constexpr CommandDescriptor ShapeA(std::uint16_t code) { return Write(code).Arg(); }
constexpr CommandDescriptor ShapeB(std::uint16_t code) { return Write(code); }
constexpr CommandDescriptor ShapeC(std::uint16_t code) { return Read(code).TakeArgument(0); }
constexpr CommandDescriptor ShapeD(std::uint16_t code) { return Write(code).Arg().Send(1, 1); }
constexpr CommandDescriptor ShapeE(std::uint16_t code) { return Read(code).Arg().Reply(1).Take(1, 0, 1); }
constexpr CommandDescriptor ShapeF(std::uint16_t code) { return Write(code).Arg().Send(2, 2); }
constexpr CommandDescriptor ShapeG(std::uint16_t code) { return Read(code).Arg().Reply(2).Take(2, 0, 2); }
constexpr CommandDescriptor ShapeH(std::uint16_t code, std::uint16_t n) { return Write(code).Send(0, n); }
constexpr CommandDescriptor ShapeI(std::uint16_t code, std::uint16_t n) { return Read(code).Reply(n).Take(0, 0, n); }
constexpr CommandDescriptor ShapeJ(std::uint16_t code, std::uint16_t n) { return Write(code).Arg().Send(1, n); }

// Block reads and writes: number A at b 4-7, length L at b 8-9, buffer address at b 12.
constexpr CommandDescriptor BlockWrite(std::uint16_t code) {
    return Write(code)
        .Arg()
        .Send(params_layout::kBlockNumber, 4)
        .Send(params_layout::kBlockLength, 2)
        .Timeout(120000)
        .With(Handling::BlockWrite);
}
constexpr CommandDescriptor BlockRead(std::uint16_t code) {
    return Read(code)
        .Arg()
        .Send(params_layout::kBlockNumber, 4)
        .Send(params_layout::kBlockLength, 2)
        .Reply(6)
        .Timeout(30000)
        .With(Handling::BlockRead);
}

}  // namespace corvale
