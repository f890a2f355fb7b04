/*
 * Turns typed values into little-endian bytes and back, and moves finished messages over a stream
 * socket, each behind a four-byte length. A writer's bytes go to SendMessage; ReceiveMessage
 * gathers one frame's body, which a reader then walks from the front, command byte first. Fields
 * carry no type tags, so they must be read in the order and width they were written. Receiving
 * works against a deadline; sending has none.
 */
#include "virtual/hidraw/control_channel.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace corvale::virt {
namespace {

// Far above any trace of a whole update; guards against a corrupt length.
constexpr std::uint32_t kMaxMessage = 256u << 20;

// The width of T fixes the bytes on the wire, whatever the machine's byte order: a 16-bit 0x4022
// goes out as 22 40.
template <typename T>
void Append(std::vector<std::uint8_t>& bytes, T value) {
    for (std::size_t i = 0; i < sizeof(T); ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        // Without MSG_NOSIGNAL, a peer that has closed its end would raise SIGPIPE instead of
        // giving an error return. One call may take just part of the data, hence the loop.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool ReadAll(int fd, std::uint8_t* data, std::size_t size, std::chrono::steady_clock::time_point until) {
    while (size > 0) {
        // Recomputed on each pass, so a peer that trickles bytes cannot stretch the deadline. Less
        // than a whole millisecond left rounds down to zero and counts as expired.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1 << 30)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        const ssize_t n = ::recv(fd, data, size, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

MessageWriter& MessageWriter::U8(std::uint8_t v) { return bytes_.push_back(v), *this; }
MessageWriter& MessageWriter::U16(std::uint16_t v) { return Append(bytes_, v), *this; }
MessageWriter& MessageWriter::U32(std::uint32_t v) { return Append(bytes_, v), *this; }
MessageWriter& MessageWriter::I64(std::int64_t v) { return Append(bytes_, static_cast<std::uint64_t>(v)), *this; }
MessageWriter& MessageWriter::Bytes(const std::vector<std::uint8_t>& v) {
    U32(static_cast<std::uint32_t>(v.size()));
    bytes_.insert(bytes_.end(), v.begin(), v.end());
    return *this;
}
MessageWriter& MessageWriter::Text(const std::string& v) {
    return Bytes(std::vector<std::uint8_t>(v.begin(), v.end()));
}

bool MessageReader::Take(void* out, std::size_t n) {
    // pos_ never passes the end, so this subtraction cannot wrap, whereas pos_ + n could overflow.
    if (bytes_.size() - pos_ < n) return false;
    std::memcpy(out, bytes_.data() + pos_, n);
    pos_ += n;
    return true;
}

std::optional<ControlCommand> MessageReader::Command() {
    std::uint8_t c = 0;
    if (!U8(c)) return std::nullopt;
    return static_cast<ControlCommand>(c);
}

// On failure v keeps its old value, but the bytes already read stay consumed.
template <typename T>
bool ReadLittle(MessageReader& reader, T& v) {
    std::uint8_t raw[sizeof(T)];
    for (auto& b : raw) {
        if (!reader.U8(b)) return false;
    }
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) value |= std::uint64_t{raw[i]} << (8 * i);
    v = static_cast<T>(value);
    return true;
}

bool MessageReader::U8(std::uint8_t& v) { return Take(&v, 1); }
bool MessageReader::U16(std::uint16_t& v) { return ReadLittle(*this, v); }
bool MessageReader::U32(std::uint32_t& v) { return ReadLittle(*this, v); }
bool MessageReader::I64(std::int64_t& v) { return ReadLittle(*this, v); }
bool MessageReader::Bytes(std::vector<std::uint8_t>& v) {
    std::uint32_t n = 0;
    // The length is checked against what remains before anything is allocated for it.
    if (!U32(n) || bytes_.size() - pos_ < n) return false;
    v.assign(bytes_.begin() + static_cast<std::ptrdiff_t>(pos_), bytes_.begin() + static_cast<std::ptrdiff_t>(pos_ + n));
    pos_ += n;
    return true;
}
bool MessageReader::Text(std::string& v) {
    std::vector<std::uint8_t> raw;
    if (!Bytes(raw)) return false;
    v.assign(raw.begin(), raw.end());
    return true;
}

bool SendMessage(int fd, const std::vector<std::uint8_t>& message) {
    std::vector<std::uint8_t> frame;
    // The length excludes its own four bytes: Reenumerate with product ID 0x4022 is 3 bytes,
    // framed as 03 00 00 00 52 22 40.
    Append(frame, static_cast<std::uint32_t>(message.size()));
    frame.insert(frame.end(), message.begin(), message.end());
    return WriteAll(fd, frame.data(), frame.size());
}

std::optional<std::vector<std::uint8_t>> ReceiveMessage(int fd, std::chrono::milliseconds deadline) {
    // Header and body share this one end time.
    const auto until = std::chrono::steady_clock::now() + deadline;
    std::uint8_t header[4];
    if (!ReadAll(fd, header, sizeof header, until)) return std::nullopt;
    // The top byte is widened first because shifting it by 24 as an int could reach the sign bit.
    const std::uint32_t size = header[0] | header[1] << 8 | header[2] << 16 | std::uint32_t{header[3]} << 24;
    if (size == 0 || size > kMaxMessage) return std::nullopt;
    std::vector<std::uint8_t> message(size);
    if (!ReadAll(fd, message.data(), size, until)) return std::nullopt;
    return message;
}

}  // namespace corvale::virt
