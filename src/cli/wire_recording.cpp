#include "cli/wire_recording.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <vector>

#include "cli/wording.h"
#include "link/hid/wire_trace.h"
#include "texts/text_ids.h"

namespace corvale::cli {

namespace {

bool NamesGzipFile(const std::string& path) {
    static constexpr char kSuffix[] = ".gz";
    constexpr std::size_t kLength = sizeof kSuffix - 1;
    return path.size() > kLength && std::equal(path.end() - kLength, path.end(), kSuffix, [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
           });
}

// The same lines, gzip-compressed. The file is whole once gzclose has written the trailer,
// which it does before a cancelled run ends.
bool SaveCompressed(const std::vector<WireTraceEntry>& trace, const std::string& path) {
    gzFile file = gzopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    bool written = true;
    for (const WireTraceEntry& entry : trace) {
        const std::string line = WireTraceLine(entry) + '\n';
        if (gzwrite(file, line.data(), static_cast<unsigned>(line.size())) != static_cast<int>(line.size())) {
            written = false;
            break;
        }
    }
    return gzclose(file) == Z_OK && written;
}

}  // namespace

WireRecording::WireRecording(std::string path, HidBackend& wrapped) : path_(std::move(path)), recorder_(wrapped) {}

WireRecording::~WireRecording() { Save(); }

void WireRecording::Save() const {
    const bool saved = NamesGzipFile(path_) ? SaveCompressed(recorder_.Trace(), path_) : recorder_.SaveTrace(path_);
    if (!saved) std::cerr << Text(text::kTraceNotSaved, {path_}) << std::endl;
}

}  // namespace corvale::cli
