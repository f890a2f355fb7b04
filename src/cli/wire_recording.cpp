#include "cli/wire_recording.h"

#include <iostream>

namespace corvale::cli {

WireRecording::WireRecording(std::string path)
    : path_(std::move(path)), wrapped_(CurrentHidBackend()), recorder_(wrapped_) {
    InstallHidBackend(&recorder_);
}

WireRecording::~WireRecording() {
    InstallHidBackend(&wrapped_);
    Save();
}

void WireRecording::Save() const {
    if (!recorder_.SaveTrace(path_)) std::cerr << "Could not write the wire trace to " << path_ << std::endl;
}

}  // namespace corvale::cli
