#pragma once

#include <string>

#include "link/hid/hid_backend.h"
#include "link/hid/recording_backend.h"

// --trace FILE: records every report the program writes to and reads from the device,
// whichever backend serves it (the platform's, or the virtual device's), and saves the
// trace when the run ends, gzip-compressed when FILE ends in ".gz".
namespace corvale::cli {

class WireRecording {
public:
    // Records what passes through to `wrapped`.
    WireRecording(std::string path, HidBackend& wrapped);
    // Saves the trace.
    ~WireRecording();
    // The recorder, for what the program builds above the wrapped backend.
    HidBackend& Backend() { return recorder_; }
    // Saves the trace so far (a cancelled run ends without the destructor); says so on stderr
    // when it cannot.
    void Save() const;
    WireRecording(const WireRecording&) = delete;
    WireRecording& operator=(const WireRecording&) = delete;

private:
    std::string path_;
    RecordingHidBackend recorder_;
};

}  // namespace corvale::cli
