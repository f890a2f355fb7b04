#include <iostream>

#include "cli/virtual_device.h"
#include "virtual/replay/trace_reader.h"
#include "virtual/session/replay_session.h"

namespace corvale::cli {

namespace {

// Tells on stderr, when the run ends, how the program's reports compared with the recording.
class ReplayedDevice final : public VirtualDevice {
public:
    explicit ReplayedDevice(std::vector<virt::TracedReport> trace) : session_(std::move(trace)) {}
    ~ReplayedDevice() override { std::cerr << "Replay: " << session_.Device().Summary() << std::endl; }
    HidBackend& Backend() override { return session_.Backend(); }

private:
    virt::ReplaySession session_;
};

}  // namespace

std::unique_ptr<VirtualDevice> StartReplayDevice(const std::string& tracePath, std::string& error) {
    std::vector<virt::TracedReport> trace;
    if (!virt::LoadWireTrace(tracePath, trace, error)) return nullptr;
    return std::make_unique<ReplayedDevice>(std::move(trace));
}

}  // namespace corvale::cli
