/*
 * Puts a CPU meter around the calls into another HID backend. Devices it opens are wrapped as
 * well, so their reads, writes, cancels and closing are charged to the same total as the backend's
 * own calls.
 */
#include "metered_backend.h"

#include "cpu_time.h"

namespace corvale::perf {
namespace {

// Charges the calling thread's CPU time between construction and destruction to `backend`.
class Meter {
public:
    // The clock is the calling thread's, so a Meter must be destroyed on the thread that built it.
    explicit Meter(MeteredBackend& backend) : backend_(backend), start_(ThreadCpuTime()) {}
    ~Meter() { backend_.Add(ThreadCpuTime() - start_); }
    // A copy would charge the same stretch twice.
    Meter(const Meter&) = delete;
    Meter& operator=(const Meter&) = delete;

private:
    MeteredBackend& backend_;
    Seconds start_;
};

class MeteredDevice final : public HidDevice {
public:
    MeteredDevice(std::unique_ptr<HidDevice> inner, MeteredBackend& backend)
        : inner_(std::move(inner)), backend_(backend) {}
    ~MeteredDevice() override {
        // Closing the device here, inside the meter's lifetime, charges it too; left to member
        // destruction it would happen after the meter had stopped.
        Meter meter(backend_);
        inner_.reset();
    }

    const HidInterfaceInfo& Info() const override { return inner_->Info(); }
    HidReadResult Read(std::uint8_t* report) override {
        Meter meter(backend_);
        return inner_->Read(report);
    }
    void CancelRead() override {
        Meter meter(backend_);
        inner_->CancelRead();
    }
    bool Write(const std::uint8_t* report, int timeoutMs) override {
        Meter meter(backend_);
        return inner_->Write(report, timeoutMs);
    }

private:
    std::unique_ptr<HidDevice> inner_;
    // The backend must outlive the devices it has opened.
    MeteredBackend& backend_;
};

}  // namespace

bool MeteredBackend::Enumerate(std::vector<std::string>& paths) {
    Meter meter(*this);
    // Counted before the call, so failed attempts count too.
    enumerations_.fetch_add(1);
    return inner_.Enumerate(paths);
}

bool MeteredBackend::Identify(const std::string& path, HidInterfaceInfo& ids) {
    Meter meter(*this);
    identifications_.fetch_add(1);
    return inner_.Identify(path, ids);
}

std::unique_ptr<HidDevice> MeteredBackend::Open(const std::string& path, HidOpenError* error) {
    Meter meter(*this);
    opens_.fetch_add(1);
    std::unique_ptr<HidDevice> device = inner_.Open(path, error);
    if (!device) return nullptr;
    return std::make_unique<MeteredDevice>(std::move(device), *this);
}

std::chrono::duration<double> MeteredBackend::Cpu() const {
    return std::chrono::duration<double>(std::chrono::nanoseconds(nanoseconds_.load()));
}

void MeteredBackend::Add(std::chrono::duration<double> cpu) {
    // Several threads may add at once, hence the atomic sum; fractions of a nanosecond are cut
    // off.
    nanoseconds_.fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(cpu).count());
}

}  // namespace corvale::perf
