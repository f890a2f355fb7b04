#include "virtual/session/replay_session.h"

namespace corvale::virt {

ReplaySession::ReplaySession(std::vector<TracedReport> trace) : device_(std::move(trace)) {
    VirtualDeviceConfig config;
    config.productId = device_.ProductId();
    device_.Bind(bus_.AddDevice(config, &device_));
}

ReplaySession::~ReplaySession() {
    // The device's worker calls the bus, which goes first.
    device_.Stop();
}

}  // namespace corvale::virt
