/*
 * Logs and forwards each report under one mutex, so the watcher runs before another report can
 * reach the model.
 */
#include "tests/reliability/request_tap.h"

#include <utility>

#include "virtual/corvale/device_reports.h"

namespace corvale::reliability {

void RequestTap::OnOutputReport(const std::uint8_t* data) {
    if (cut_.load()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (data[0] == virt::kRequestFirst) {
        // The code is sent low byte first: 0x34, 0x12 gives 0x1234.
        log_.push_back({data[1], static_cast<std::uint16_t>(data[2] | (data[3] << 8)), data[4]});
    }
    corvale_.OnOutputReport(data);
    if (fired_ || !onFire_ || corvale_.FaultFireCount(0) == 0) return;
    fired_ = true;
    // Called with mutex_ held: a watcher that calls Watch or Log would deadlock.
    onFire_();
}

void RequestTap::Watch(std::function<void()> onFire) {
    std::lock_guard<std::mutex> lock(mutex_);
    onFire_ = std::move(onFire);
    fired_ = false;
    log_.clear();
}

std::vector<RequestHeader> RequestTap::Log() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
}

}  // namespace corvale::reliability
