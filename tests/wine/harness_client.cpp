/*
 * Connects to the harness once, in the constructor, and then exchanges lines over blocking Winsock
 * calls. Send writes a command and reads until a line break arrives, keeping surplus bytes in
 * pending_ for the next call. Without a connection the object stays usable and Send answers with
 * its error text.
 */
#include "tests/wine/harness_client.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdlib>

namespace corvale::wine {

HarnessClient::HarnessClient() {
    const char* port = std::getenv("CORVALE_HARNESS_PORT");
    WSADATA data;
    if (port == nullptr || WSAStartup(MAKEWORD(2, 2), &data) != 0) return;
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(std::atoi(port)));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Each successful WSAStartup needs its own WSACleanup. This branch pays it back at once; a
    // stored socket_ means that the destructor still owes it.
    if (s == INVALID_SOCKET || ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (s != INVALID_SOCKET) ::closesocket(s);
        WSACleanup();
        return;
    }
    socket_ = static_cast<unsigned long long>(s);
}

HarnessClient::~HarnessClient() {
    if (!Connected()) return;
    ::closesocket(static_cast<SOCKET>(socket_));
    WSACleanup();
}

std::string HarnessClient::Send(const std::string& command) {
    const std::string disconnected = "error disconnected";
    if (!Connected()) return disconnected;
    const SOCKET s = static_cast<SOCKET>(socket_);
    const std::string line = command + "\n";
    if (::send(s, line.data(), static_cast<int>(line.size()), 0) != static_cast<int>(line.size())) return disconnected;
    std::size_t end;
    // The search comes before recv, so a reply already in pending_ is returned without blocking.
    while ((end = pending_.find('\n')) == std::string::npos) {
        char buf[1024];
        const int n = ::recv(s, buf, sizeof buf, 0);
        if (n <= 0) return disconnected;
        pending_.append(buf, static_cast<std::size_t>(n));
    }
    std::string reply = pending_.substr(0, end);
    pending_.erase(0, end + 1);
    return reply;
}

}  // namespace corvale::wine
