#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

// A line-based command port on 127.0.0.1 for the program under test (Winsock under Wine
// reaches it): one command per line, one reply line per command, clients one at a time.
namespace corvale::wine {

class ControlServer {
public:
    using Handler = std::function<std::string(const std::string& command)>;
    explicit ControlServer(Handler handler);
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    // The port it listens on; 0 when it could not listen.
    int Port() const { return port_; }

private:
    void Serve();
    void Converse(int client);

    Handler handler_;
    int listener_ = -1;
    int stop_ = -1;
    int port_ = 0;
    std::thread thread_;
};

}  // namespace corvale::wine
