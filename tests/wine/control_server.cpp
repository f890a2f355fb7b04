/*
 * Listens on a loopback port that the system picks and answers commands on one background thread.
 * Serve accepts a client and hands it to Converse, which cuts the byte stream into lines and sends
 * back what the handler returns. The handler therefore runs on that thread, and a second client
 * waits in the listen queue until the first has gone. An eventfd sits in both poll calls so that
 * the destructor can end either wait.
 */
#include "tests/wine/control_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace corvale::wine {
namespace {

constexpr std::size_t kMaxLine = 64 * 1024;

}  // namespace

// With sin_port left at 0, bind chooses a free port and getsockname reads it back. A failure
// leaves port_ at 0 and starts no thread.
ControlServer::ControlServer(Handler handler) : handler_(std::move(handler)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    stop_ = ::eventfd(0, EFD_CLOEXEC);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || stop_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 4) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
}

// Nothing reads the eventfd, so one write keeps it readable for Converse's poll and then for
// Serve's. The join comes before the closes because the thread still uses both descriptors; it
// also waits for a handler call under way.
ControlServer::~ControlServer() {
    if (stop_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(stop_, &one, sizeof one);
    }
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
    if (stop_ >= 0) ::close(stop_);
}

void ControlServer::Serve() {
    for (;;) {
        pollfd fds[2] = {{stop_, POLLIN, 0}, {listener_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
        if (fds[0].revents != 0) return;
        if (fds[1].revents & POLLIN) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                Converse(client);
                ::close(client);
            }
        }
    }
}

void ControlServer::Converse(int client) {
    std::string pending;
    for (;;) {
        pollfd fds[2] = {{stop_, POLLIN, 0}, {client, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
        if (fds[0].revents != 0) return;
        char buf[4096];
        const ssize_t n = ::recv(client, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        pending.append(buf, static_cast<std::size_t>(n));
        if (pending.size() > kMaxLine) return;
        std::size_t end;
        // One recv can bring several commands or part of one: "plug\r\nunplug\nsta" runs "plug"
        // and "unplug" and keeps "sta" for the next round.
        while ((end = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            const std::string reply = handler_(line) + "\n";
            // MSG_NOSIGNAL makes a vanished client an error return instead of a SIGPIPE that would
            // end the whole process.
            if (::send(client, reply.data(), reply.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(reply.size())) return;
        }
    }
}

}  // namespace corvale::wine
