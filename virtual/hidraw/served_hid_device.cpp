/*
 * Forks a child process that serves one hidraw node and steers it over a socket pair, one request
 * and one reply at a time. The child never leaves Start; the parent keeps the other socket end,
 * the child's pid and a pidfd. Requests pass through Call, which accepts only a reply led by the
 * Ready byte, and the callers that need more decode what follows it. A watcher thread polls the
 * pidfd so that the node and its mount go away even when the child dies unasked. Replies are
 * matched to requests by order alone, so calls on one device must not overlap.
 */
#include "virtual/hidraw/served_hid_device.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "virtual/hidraw/control_channel.h"
#include "virtual/hidraw/fake_sysfs.h"
#include "virtual/hidraw/hid_server.h"

namespace corvale::virt {
namespace {

constexpr std::chrono::milliseconds kStartDeadline{10000};
constexpr std::chrono::milliseconds kCallDeadline{10000};
// A child that never answers holds the destructor for about 15 s: 10 s in the Quit call, then
// these 5 s in Reap before SIGKILL.
constexpr std::chrono::milliseconds kQuitGrace{5000};

std::atomic<int> nextServer{0};

// A pidfd turns readable when its process exits, so the exit can be awaited in poll with a time
// limit, which waitpid does not offer.
int OpenPidFd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// The node must not outlive its server (Wine's device process spins on a dead node), and the
// mount goes with it.
void RemoveServerTraces(int server) {
    // The watcher, Kill and the destructor may each come here for the same server, so a mount that
    // is already gone is no error and umount2's result is dropped. MNT_DETACH takes the mount out
    // of the tree even while files on it are open.
    RemoveFakeNodes(server);
    ::umount2(ServerMountDir(server).c_str(), MNT_DETACH);
}

}  // namespace

std::unique_ptr<ServedHidDevice> ServedHidDevice::Start(const ServedDeviceConfig& config, ServedModelFactory factory) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return nullptr;
    // Atomic, so devices started from several threads still get different numbers, and with them
    // different mount directories.
    const int server = nextServer++;
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(pair[0]);
        ::close(pair[1]);
        return nullptr;
    }
    if (child == 0) {
        ::close(pair[0]);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The death signal covers only a parent that dies after prctl. One that died between fork
        // and prctl shows as a changed parent pid, hence the pid taken before the fork. The child
        // leaves through _exit, so it runs none of the test process's exit handlers.
        if (::getppid() != parent) ::_exit(1);
        ::signal(SIGPIPE, SIG_IGN);
        ::_exit(RunHidServer(server, config, factory, pair[1]));
    }
    ::close(pair[1]);
    const int pidFd = OpenPidFd(child);
    // From here the object owns the child, the pidfd and the socket: returning null below destroys
    // it, which ends the child and removes its traces.
    std::unique_ptr<ServedHidDevice> device(new ServedHidDevice(server, child, pidFd, pair[0]));
    auto ready = ReceiveMessage(pair[0], kStartDeadline);
    if (!ready || ready->empty() || (*ready)[0] != static_cast<std::uint8_t>(ControlCommand::Ready)) {
        // A first message other than Ready may carry an error text behind its command byte.
        if (ready && !ready->empty()) {
            MessageReader in(*ready);
            std::string error;
            in.Command();
            if (in.Text(error)) std::fprintf(stderr, "hidraw server: %s\n", error.c_str());
        }
        return nullptr;
    }
    return device;
}

ServedHidDevice::ServedHidDevice(int server, pid_t child, int pidFd, int control)
    : server_(server), child_(child), pidFd_(pidFd), control_(control),
      stopWatch_(::eventfd(0, EFD_CLOEXEC)) {
    // Started in the body, when stopWatch_, which the thread polls, is already set.
    watcher_ = std::thread([this] { WatchChild(); });
}

ServedHidDevice::~ServedHidDevice() {
    // The result does not matter: Reap deals with a child that failed to answer, and after Kill
    // both calls return at once.
    CallOk(MessageWriter(ControlCommand::Quit).Message());
    Reap(kQuitGrace);
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(stopWatch_, &one, sizeof one);
    watcher_.join();
    RemoveServerTraces(server_);
    ::close(control_);
    if (pidFd_ >= 0) ::close(pidFd_);
    ::close(stopWatch_);
}

void ServedHidDevice::WatchChild() {
    pollfd fds[2] = {{pidFd_, POLLIN, 0}, {stopWatch_, POLLIN, 0}};
    while (::poll(fds, pidFd_ >= 0 ? 2 : 1, -1) < 0) {
        if (errno != EINTR) return;
    }
    // Only the child's exit triggers the removal here; a wake through stopWatch_ alone leaves it
    // to the destructor.
    if (fds[0].revents != 0 && pidFd_ >= 0) RemoveServerTraces(server_);
}

// Waits on the pidfd for up to `grace`, kills the child if poll reports no exit, then collects it
// with waitpid. Once collected, the pid may belong to another process, so reaped_ bars any further
// signal or wait.
void ServedHidDevice::Reap(std::chrono::milliseconds grace) {
    if (reaped_) return;
    pollfd p{pidFd_, POLLIN, 0};
    if (pidFd_ < 0 || ::poll(&p, 1, static_cast<int>(grace.count())) <= 0) ::kill(child_, SIGKILL);
    while (::waitpid(child_, nullptr, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
}

void ServedHidDevice::Kill() {
    if (reaped_) return;
    ::kill(child_, SIGKILL);
    Reap(kQuitGrace);
    // Done here as well as in the watcher, so the removal has been carried out by the time Kill
    // returns.
    RemoveServerTraces(server_);
}

// Nullopt stands for every failure alike: child reaped, send failed, no reply in time, or a reply
// not led by Ready. A good reply keeps its command byte, which callers skip with Command() before
// reading fields.
std::optional<std::vector<std::uint8_t>> ServedHidDevice::Call(const std::vector<std::uint8_t>& request,
                                                               std::chrono::milliseconds deadline) {
    if (reaped_ || !SendMessage(control_, request)) return std::nullopt;
    auto reply = ReceiveMessage(control_, deadline);
    if (!reply || reply->empty() || (*reply)[0] != static_cast<std::uint8_t>(ControlCommand::Ready)) return std::nullopt;
    return reply;
}

bool ServedHidDevice::CallOk(const std::vector<std::uint8_t>& request) {
    return Call(request, kCallDeadline).has_value();
}

bool ServedHidDevice::Plug() { return CallOk(MessageWriter(ControlCommand::Plug).Message()); }
bool ServedHidDevice::Unplug() { return CallOk(MessageWriter(ControlCommand::Unplug).Message()); }
bool ServedHidDevice::Reenumerate(std::uint16_t productId) {
    return CallOk(MessageWriter(ControlCommand::Reenumerate).U16(productId).Message());
}
bool ServedHidDevice::InjectInputReport(const std::vector<std::uint8_t>& report) {
    return CallOk(MessageWriter(ControlCommand::InjectInput).Bytes(report).Message());
}
bool ServedHidDevice::SetWritesTaken(bool taken) {
    return CallOk(MessageWriter(ControlCommand::SetWritesTaken).U8(taken).Message());
}
bool ServedHidDevice::FinishUdev() { return CallOk(MessageWriter(ControlCommand::FinishUdev).Message()); }
bool ServedHidDevice::ClearTrace() { return CallOk(MessageWriter(ControlCommand::ClearTrace).Message()); }

std::vector<WireTraceEntry> ServedHidDevice::Trace() {
    std::vector<WireTraceEntry> trace;
    auto reply = Call(MessageWriter(ControlCommand::Trace).Message(), kCallDeadline);
    if (!reply) return trace;
    MessageReader in(*reply);
    in.Command();
    std::uint32_t count = 0;
    if (!in.U32(count)) return trace;
    // The reads follow the order of the fields in the reply. An entry that cannot be read whole
    // ends the loop, and the entries before it are still returned.
    for (std::uint32_t i = 0; i < count; ++i) {
        WireTraceEntry e;
        std::int64_t time = 0;
        std::uint8_t device = 0, direction = 0;
        if (!in.I64(time) || !in.U8(device) || !in.U16(e.productId) || !in.U8(direction) || !in.Bytes(e.report)) break;
        e.time = std::chrono::microseconds(time);
        e.device = device;
        e.direction = direction == 0 ? WireDirection::In : WireDirection::Out;
        trace.push_back(std::move(e));
    }
    return trace;
}

// An empty string means either a failed call or an empty answer; the caller cannot tell them
// apart.
std::string ServedHidDevice::Ask(const std::string& request, std::chrono::milliseconds deadline) {
    std::string answer;
    auto reply = Call(MessageWriter(ControlCommand::Ask).Text(request).Message(), deadline);
    if (!reply) return answer;
    MessageReader in(*reply);
    in.Command();
    in.Text(answer);
    return answer;
}

ServedDeviceStatus ServedHidDevice::Status() {
    ServedDeviceStatus status;
    auto reply = Call(MessageWriter(ControlCommand::Status).Message(), kCallDeadline);
    if (!reply) return status;
    MessageReader in(*reply);
    in.Command();
    std::uint8_t plugged = 0;
    std::uint32_t open = 0;
    std::int64_t outputs = 0;
    // A reply that ends early may leave productId and nodePath filled in while plugged,
    // openHandles and outputReports keep their defaults.
    if (in.U8(plugged) && in.U16(status.productId) && in.Text(status.nodePath) && in.U32(open) && in.I64(outputs)) {
        status.plugged = plugged != 0;
        status.openHandles = static_cast<int>(open);
        status.outputReports = static_cast<std::uint64_t>(outputs);
    }
    return status;
}

bool ServedHidDevice::WaitFor(ServedWait what, int count, std::chrono::milliseconds deadline) {
    // A negative count becomes 0, since the cast would turn -1 into 4294967295.
    const auto request = MessageWriter(ControlCommand::WaitFor)
                             .U8(static_cast<std::uint8_t>(what))
                             .U32(static_cast<std::uint32_t>(std::max(count, 0)))
                             .U32(static_cast<std::uint32_t>(deadline.count()))
                             .Message();
    // The child does the waiting, so the reply gets 10 s on top: a 2000 ms wait allows 12000 ms,
    // and a "not reached" answer arrives before Call gives up.
    auto reply = Call(request, deadline + kCallDeadline);
    if (!reply) return false;
    MessageReader in(*reply);
    in.Command();
    std::uint8_t reached = 0;
    return in.U8(reached) && reached != 0;
}

}  // namespace corvale::virt
