#pragma once

#include <string>

// The Windows program's end of the harness's command port (CORVALE_HARNESS_PORT on
// 127.0.0.1): one command line out, one reply line back.
namespace corvale::wine {

class HarnessClient {
public:
    HarnessClient();
    ~HarnessClient();
    HarnessClient(const HarnessClient&) = delete;
    HarnessClient& operator=(const HarnessClient&) = delete;

    bool Connected() const { return socket_ != kNoSocket; }
    // The reply line without its line break; "error disconnected" when the port is gone.
    std::string Send(const std::string& command);
    // true when the reply starts with "ok".
    bool Ok(const std::string& command) { return Send(command).rfind("ok", 0) == 0; }

private:
    static constexpr unsigned long long kNoSocket = ~0ull;
    unsigned long long socket_ = kNoSocket;
    std::string pending_;
};

}  // namespace corvale::wine
