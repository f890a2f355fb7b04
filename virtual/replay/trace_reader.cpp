/*
 * Turns a saved wire trace into a list of reports, in layers. LoadWireTrace reads the whole file
 * into memory through zlib, splits it at newlines and hands each line that is not blank to
 * ParseWireTraceLine. That has FlatObjectParser collect the fields as plain text, then checks and
 * converts them. The first failure ends the load, and its reason travels up through the error
 * strings, gaining the path and line number on the way.
 */
#include "virtual/replay/trace_reader.h"

#include <zlib.h>

#include <charconv>
#include <map>
#include <sstream>

namespace corvale::virt {

namespace {

// The trace's lines are flat objects whose values are strings without escapes or integers;
// nothing more is accepted.
class FlatObjectParser {
public:
    explicit FlatObjectParser(const std::string& text) : text_(text) {}

    // Strings are stored without their quotes and integers as their digits, so the caller cannot
    // tell 5 from "5". On failure the fields read so far stay in the map.
    bool Parse(std::map<std::string, std::string>& fields, std::string& error) {
        SkipSpace();
        if (!Take('{')) return Fail("a line must be one JSON object", error);
        SkipSpace();
        // The empty object has to be caught here, because the loop insists on a key each time
        // round; that also rejects a comma right before the closing brace.
        if (Take('}')) return End(error);
        for (;;) {
            std::string key, value;
            SkipSpace();
            if (!String(key)) return Fail("expected a quoted key", error);
            SkipSpace();
            if (!Take(':')) return Fail("expected ':' after \"" + key + "\"", error);
            SkipSpace();
            if (!String(value) && !Integer(value)) return Fail("\"" + key + "\" needs a string or an integer", error);
            if (!fields.emplace(key, value).second) return Fail("\"" + key + "\" appears twice", error);
            SkipSpace();
            if (Take('}')) return End(error);
            if (!Take(',')) return Fail("expected ',' or '}'", error);
        }
    }

private:
    bool End(std::string& error) {
        SkipSpace();
        return at_ == text_.size() || Fail("text after the object", error);
    }
    static bool Fail(const std::string& why, std::string& error) {
        error = why;
        return false;
    }
    void SkipSpace() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\r')) ++at_;
    }
    bool Take(char c) {
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    bool String(std::string& out) {
        if (!Take('"')) return false;
        const std::size_t close = text_.find('"', at_);
        // npos is the largest size_t, so a line with no further backslash passes. One beyond the
        // closing quote is not part of this string and does not count against it.
        if (close == std::string::npos || text_.find('\\', at_) < close) return false;
        out = text_.substr(at_, close - at_);
        at_ = close + 1;
        return true;
    }
    bool Integer(std::string& out) {
        const std::size_t first = at_;
        Take('-');
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
        out = text_.substr(first, at_ - first);
        return !out.empty() && out != "-";
    }

    // Only a reference: the text must outlive the parser.
    const std::string& text_;
    std::size_t at_ = 0;
};

// The whole text must be one number in range: "12a" stops early, and an empty or overflowing value
// sets status.
bool Number(const std::string& text, long long& value) {
    auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value);
    return status == std::errc() && end == text.data() + text.size();
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Keys other than those checked here are ignored, and "len" is optional. The entry is written only
// after the last check, so a rejected line leaves it as it was.
bool ParseWireTraceLine(const std::string& text, WireTraceEntry& entry, std::string& error) {
    std::map<std::string, std::string> fields;
    if (!FlatObjectParser(text).Parse(fields, error)) return false;
    for (const char* key : {"t_us", "device", "pid", "dir", "data"}) {
        if (!fields.count(key)) {
            error = std::string("\"") + key + "\" is missing";
            return false;
        }
    }
    long long time = 0, device = 0;
    if (!Number(fields["t_us"], time) || time < 0) {
        error = "\"t_us\" is not a time in microseconds";
        return false;
    }
    // The upper bound also keeps the later cast to int lossless.
    if (!Number(fields["device"], device) || device < 1 || device > 1000000) {
        error = "\"device\" is not a device number";
        return false;
    }
    const std::string& pid = fields["pid"];
    unsigned productId = 0;
    auto [pidEnd, pidStatus] = std::from_chars(pid.data(), pid.data() + pid.size(), productId, 16);
    // Four digits reach at most 0xffff, so the cast to 16 bits loses nothing. "0x12" has the right
    // size but fails, since parsing stops at the x.
    if (pid.size() != 4 || pidStatus != std::errc() || pidEnd != pid.data() + pid.size()) {
        error = "\"pid\" is not four hexadecimal digits";
        return false;
    }
    const std::string& dir = fields["dir"];
    if (dir != "in" && dir != "out") {
        error = "\"dir\" is neither \"in\" nor \"out\"";
        return false;
    }
    const std::string& data = fields["data"];
    std::vector<std::uint8_t> report;
    if (data.empty() || data.size() % 2 != 0) {
        error = "\"data\" is not whole bytes in hexadecimal";
        return false;
    }
    for (std::size_t i = 0; i < data.size(); i += 2) {
        const int high = HexDigit(data[i]), low = HexDigit(data[i + 1]);
        if (high < 0 || low < 0) {
            error = "\"data\" is not whole bytes in hexadecimal";
            return false;
        }
        // "a1" gives 10 << 4 | 1 = 161.
        report.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    long long length = 0;
    // Counts bytes, not digits: "0a1b" needs a length of 2.
    if (fields.count("len") && (!Number(fields["len"], length) || length != static_cast<long long>(report.size()))) {
        error = "\"len\" does not count the bytes of \"data\"";
        return false;
    }
    entry.time = std::chrono::microseconds(time);
    entry.device = static_cast<int>(device);
    entry.productId = static_cast<std::uint16_t>(productId);
    entry.direction = dir == "in" ? WireDirection::In : WireDirection::Out;
    entry.report = std::move(report);
    return true;
}

bool LoadWireTrace(const std::string& path, std::vector<TracedReport>& reports, std::string& error) {
    // zlib reads a file that is not gzip-compressed as it is.
    gzFile file = gzopen(path.c_str(), "rb");
    if (file == nullptr) {
        error = path + ": cannot be read";
        return false;
    }
    std::string content;
    char buffer[1 << 16];
    int got = 0;
    while ((got = gzread(file, buffer, sizeof buffer)) > 0) content.append(buffer, static_cast<std::size_t>(got));
    // A compressed file cut short reads as far as it goes and only gzclose tells.
    const bool compressed = gzdirect(file) == 0;
    // Frees the handle, so gzdirect has to be asked before it. It runs after a failed read too.
    const int closed = gzclose(file);
    if (got < 0 || closed != Z_OK) {
        error = path + (compressed ? ": the compressed trace is damaged or cut short" : ": cannot be read");
        return false;
    }
    // A file that cannot be read leaves the caller's list untouched; a bad line leaves the reports
    // before it in the list.
    reports.clear();
    std::istringstream lines(content);
    int line = 0;
    for (std::string text; std::getline(lines, text);) {
        ++line;
        if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
        TracedReport report{line, {}};
        std::string why;
        if (!ParseWireTraceLine(text, report.entry, why)) {
            std::ostringstream message;
            message << path << ": line " << line << ": " << why;
            error = message.str();
            return false;
        }
        reports.push_back(std::move(report));
    }
    // A file with no reports also succeeds, with an empty list.
    return true;
}

}  // namespace corvale::virt
