#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// What the device puts on the wire: 64-byte reports, byte 0 the report type, bytes 1-63 the
// payload. Responses, text messages and notifications are cut into reports here.
namespace corvale::virt {

using Report = std::array<std::uint8_t, 64>;

inline constexpr int kReportPayload = 63;

enum ReportType : std::uint8_t {
    kRequestFirst = 0x80,
    kRequestMiddle = 0x81,
    kRequestLast = 0x82,
    kResponseFirst = 0x83,
    kResponseMiddle = 0x84,
    kResponseLast = 0x85,
    kNotification = 0x90,
    kTextFirst = 0xA0,
    kTextMiddle = 0xA1,
    kTextLast = 0xA2,
};

// A reply message before it is cut into reports.
struct Response {
    std::uint8_t kind = 0;
    std::uint16_t code = 0;
    std::uint8_t argument = 0;
    std::uint8_t status = 0;
    std::uint8_t detail = 0;
    std::vector<std::uint8_t> payload;  // the header's length field is its size
};

// The reply message as bytes: the 8-byte header, then the payload.
std::vector<std::uint8_t> ResponseBytes(const Response& response);

// 0x83 carries the header and up to 55 payload bytes; 0x84 reports follow with 63 bytes each
// and a 0x85 report ends a response that did not fit into its first report.
std::vector<Report> ResponseReports(const Response& response);

// One notification report (0x90): payload byte 0 the kind, byte 1 the value; kind 3 carries
// a 16-bit value big-endian in bytes 1 and 2.
Report NotificationReport(std::uint8_t kind, std::uint16_t value);

// A text message: 16-bit length N (little-endian), the code byte, then N - 1 characters.
// One 0xA0 report while N is 61 or less, else 0xA0, 0xA1 ..., 0xA2.
std::vector<Report> TextReports(std::uint8_t code, const std::string& text);

// A report of a type the host must ignore (anything that is not a response, notification or
// text type), with a recognisable payload.
Report IgnoredReport(std::uint8_t type);

}  // namespace corvale::virt
