/*
 * Turns the device's answers into 64-byte reports. Responses and text messages are first laid out
 * as one contiguous byte message and then go through the same cutter, which differs between them
 * only in the three report types it is given. Notifications and ignored reports fit into one
 * report and are built directly. No state is kept between calls.
 */
#include "virtual/corvale/device_reports.h"

#include <algorithm>

namespace corvale::virt {

namespace {

// Cuts a message into reports of three types; the first report is the only one when the
// message fits into its payload.
std::vector<Report> CutIntoReports(const std::vector<std::uint8_t>& message, std::uint8_t first,
                                   std::uint8_t middle, std::uint8_t last) {
    std::vector<Report> reports;
    std::size_t offset = 0;
    do {
        // Zeroed for each round, so the unused tail of a short report is sent as zeros.
        Report report{};
        const std::size_t take = std::min<std::size_t>(kReportPayload, message.size() - offset);
        const bool isFirst = offset == 0;
        const bool isLast = offset + take == message.size();
        // The first type wins over the last: 63 bytes go out as one first report, 64 as first and
        // last, and only from 127 bytes on does a middle one appear.
        report[0] = isFirst ? first : (isLast ? last : middle);
        std::copy_n(message.begin() + static_cast<std::ptrdiff_t>(offset), take, report.begin() + 1);
        reports.push_back(report);
        offset += take;
    } while (offset < message.size());
    return reports;
}

}  // namespace

std::vector<std::uint8_t> ResponseBytes(const Response& response) {
    const auto length = static_cast<std::uint16_t>(response.payload.size());
    std::vector<std::uint8_t> bytes(8 + response.payload.size());
    bytes[0] = response.kind;
    bytes[1] = static_cast<std::uint8_t>(response.code & 0xFF);
    bytes[2] = static_cast<std::uint8_t>(response.code >> 8);
    bytes[3] = response.argument;
    bytes[4] = response.status;
    bytes[5] = response.detail;
    bytes[6] = static_cast<std::uint8_t>(length & 0xFF);
    bytes[7] = static_cast<std::uint8_t>(length >> 8);
    std::copy(response.payload.begin(), response.payload.end(), bytes.begin() + 8);
    return bytes;
}

std::vector<Report> ResponseReports(const Response& response) {
    return CutIntoReports(ResponseBytes(response), kResponseFirst, kResponseMiddle, kResponseLast);
}

Report NotificationReport(std::uint8_t kind, std::uint16_t value) {
    Report report{};
    report[0] = kNotification;
    report[1] = kind;
    // The byte order is the reverse of the response header's: 0x1234 goes out as 12 34. Other
    // kinds send only the low byte.
    if (kind == 3) {
        report[2] = static_cast<std::uint8_t>(value >> 8);
        report[3] = static_cast<std::uint8_t>(value & 0xFF);
    } else {
        report[2] = static_cast<std::uint8_t>(value & 0xFF);
    }
    return report;
}

std::vector<Report> TextReports(std::uint8_t code, const std::string& text) {
    // The length field is 16 bits and counts the code byte.
    const std::size_t chars = std::min<std::size_t>(text.size(), 0xFFFE);
    // The cap of 0xFFFE characters makes this at most 0xFFFF, so the cast cannot wrap.
    const auto length = static_cast<std::uint16_t>(chars + 1);
    std::vector<std::uint8_t> message{static_cast<std::uint8_t>(length & 0xFF),
                                      static_cast<std::uint8_t>(length >> 8), code};
    message.insert(message.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(chars));
    // The length field itself is not counted in the length: 60 characters give length 61 and a
    // 63-byte message, which exactly fills one report.
    return CutIntoReports(message, kTextFirst, kTextMiddle, kTextLast);
}

Report IgnoredReport(std::uint8_t type) {
    Report report{};
    report[0] = type;
    std::fill(report.begin() + 1, report.end(), std::uint8_t{0x5A});
    return report;
}

}  // namespace corvale::virt
