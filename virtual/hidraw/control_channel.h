#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Length-framed messages between a test process and the server child that serves its
// hidraw node, over one end of a stream socketpair.
namespace corvale::virt {

enum class ControlCommand : std::uint8_t {
    Ready = 'r',          // child to parent once the node is served (or 'f' + text: failed)
    Failed = 'f',
    Plug = 'P',
    Unplug = 'U',
    Reenumerate = 'R',    // + u16 product ID
    InjectInput = 'I',    // + one raw input report, report-ID byte first
    SetWritesTaken = 'W', // + u8
    FinishUdev = 'D',
    Trace = 'T',          // reply: the encoded wire trace
    ClearTrace = 'C',
    Ask = 'A',            // + request text for the model; reply: its answer
    Status = 'S',         // reply: encoded ServerStatus
    WaitFor = 'B',        // + u8 kind, u32 count, u32 ms; reply: u8 reached
    Quit = 'Q',
};

// Appends little-endian values to a message and reads them back, bounds-checked.
class MessageWriter {
public:
    explicit MessageWriter(ControlCommand command) { bytes_.push_back(static_cast<std::uint8_t>(command)); }
    MessageWriter& U8(std::uint8_t v);
    MessageWriter& U16(std::uint16_t v);
    MessageWriter& U32(std::uint32_t v);
    MessageWriter& I64(std::int64_t v);
    MessageWriter& Bytes(const std::vector<std::uint8_t>& v);  // u32 length + bytes
    MessageWriter& Text(const std::string& v);                 // u32 length + bytes
    const std::vector<std::uint8_t>& Message() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

class MessageReader {
public:
    explicit MessageReader(const std::vector<std::uint8_t>& message) : bytes_(message) {}
    std::optional<ControlCommand> Command();
    bool U8(std::uint8_t& v);
    bool U16(std::uint16_t& v);
    bool U32(std::uint32_t& v);
    bool I64(std::int64_t& v);
    bool Bytes(std::vector<std::uint8_t>& v);
    bool Text(std::string& v);
    bool AtEnd() const { return pos_ == bytes_.size(); }

private:
    bool Take(void* out, std::size_t n);
    const std::vector<std::uint8_t>& bytes_;
    std::size_t pos_ = 0;
};

// One framed message; false when the peer is gone.
bool SendMessage(int fd, const std::vector<std::uint8_t>& message);
// Nothing when the peer is gone, the frame is absurd, or `deadline` passes first.
std::optional<std::vector<std::uint8_t>> ReceiveMessage(int fd, std::chrono::milliseconds deadline);

}  // namespace corvale::virt
