// Serves a simulated hidraw node from a FUSE file system and takes commands for it over a control
// channel. The FUSE thread passes kernel requests to HidServer, which answers at once or parks
// them: reads until a report arrives, writes while the device takes none, opens and closes behind
// held writes. The control thread plugs, unplugs, injects reports and waits for states; two more
// threads expire held writes and carry out delayed attaches. These threads share one mutex and one
// condition variable, and parked requests are answered after the mutex is released. Mount comes
// first, then SetModel, then Serve.
#define FUSE_USE_VERSION 35

#include "virtual/hidraw/hid_server.h"

#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <linux/hidraw.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "virtual/hidraw/control_channel.h"
#include "virtual/hidraw/fake_sysfs.h"
#include "virtual/hidraw/report_descriptor.h"

namespace corvale::virt {
namespace {

// Reply layout of the kernel's FUSE protocol (linux/fuse.h): the out header, then for an open
// its fuse_open_out, whose open_flags sit at byte 8.
constexpr std::size_t kOpenFlagsOffset = 8;
// FOPEN_STREAM: without it the kernel serialises reads and writes on one open file, so a
// write could never pass a blocked read. libfuse cannot set it; the reply is patched instead.
constexpr std::uint32_t kOpenStream = 1u << 4;
// The file of generation N has inode kRootInode + N. CreateNode raises the generation before its
// first node, so the first file is inode 2 and does not collide with the root's 1.
constexpr fuse_ino_t kRootInode = FUSE_ROOT_ID;
// As the kernel's hidraw: a ring of 64 slots per reader holds at most 63 reports.
constexpr std::size_t kInputQueueLimit = 63;
// Size of the payload handed to and taken from the model, without the report-ID byte.
constexpr int kDataLength = 64;

// Set by ReplyOpen and consumed by the WriteReply that libfuse calls on the same thread. Being per
// thread, it cannot leak into a reply that another thread sends at the same moment.
thread_local bool patchOpenReply = false;

// libfuse sends its replies through here. For an open, iov[0] is the out header and iov[1] the
// fuse_open_out, which must reach at least 12 bytes to hold the flags at byte 8. An error reply
// has one part and passes unchanged. The mark is cleared in either case, so it cannot spill over
// to this thread's next reply.
ssize_t WriteReply(int fd, struct iovec* iov, int count, void*) {
    if (patchOpenReply && count >= 2 && iov[1].iov_len >= kOpenFlagsOffset + 4) {
        std::uint32_t flags = 0;
        auto* out = static_cast<std::uint8_t*>(iov[1].iov_base);
        std::memcpy(&flags, out + kOpenFlagsOffset, sizeof flags);
        flags |= kOpenStream;
        std::memcpy(out + kOpenFlagsOffset, &flags, sizeof flags);
    }
    patchOpenReply = false;
    return ::writev(fd, iov, count);
}

// The kernel hands over one whole request per read of /dev/fuse, so a plain read is enough.
ssize_t ReadRequest(int fd, void* buf, size_t len, void*) { return ::read(fd, buf, len); }

struct PendingRead {
    fuse_req_t req;
    std::size_t size;
};

struct HeldWrite {
    fuse_req_t req;
    // Lets Flush tell whether the file being closed is the one whose write is held.
    std::uint64_t handle;
    std::uint64_t number;  // counts the node's held writes, oldest first
    std::vector<std::uint8_t> report;
    std::chrono::steady_clock::time_point expires;
};

// The kernel's hidraw_write holds hidraw's lock on the read side for the whole transfer, and
// hidraw_open and hidraw_release take it exclusively: an open or a close of the node waits
// until the writes held before it have ended. Writes that come later do not hold it up, as
// they would queue behind it on the kernel's lock.
struct LockWaiter {
    fuse_req_t req;
    bool opens;                // else a close
    fuse_ino_t inode;          // an open's node generation
    fuse_file_info file;       // an open's reply
    std::uint64_t lastWrite;   // the newest write held when it came
};

// As the kernel's hidraw driver does for a USB device, a write waits until the device takes
// the report, whatever O_NONBLOCK says, and fails with ETIMEDOUT when the USB core gives up
// after its 5 s time-out; a held write ends the same way, or with ENODEV at an unplug.
constexpr auto kWriteExpiry = std::chrono::milliseconds(5000);

// State of one open file. The generation is fixed at the open, so a file opened before an unplug
// stays dead after the next plug. Reports and blocked reads do not pile up together: Read parks a
// request only when the queue is empty, and Deliver serves a parked read before it queues
// anything.
struct Handle {
    int generation = 0;
    std::deque<std::vector<std::uint8_t>> queue;  // reports as the kernel hands them over
    std::deque<PendingRead> reads;                // blocking reads waiting for a report
    // Owned by the handle until it is moved to an Outbox, replaced by a newer poll or destroyed in
    // Release.
    fuse_pollhandle* poll = nullptr;
    // True when the last poll asked for input and found none; Reached counts such a handle as a
    // waiting reader.
    bool waitsForInput = false;
    bool hangUpReported = false;
};

// The reply is patched by the thread that sends it, whichever that is.
void ReplyOpen(fuse_req_t req, fuse_file_info& fi) {
    patchOpenReply = true;
    fuse_reply_open(req, &fi);
}

// Replies and notifications gathered under the lock and sent after it is released.
struct Outbox {
    std::vector<std::pair<fuse_req_t, std::vector<std::uint8_t>>> data;
    std::vector<std::pair<fuse_req_t, int>> errors;  // 0: success without data
    std::vector<std::pair<fuse_req_t, fuse_file_info>> opens;
    std::vector<fuse_pollhandle*> polls;

    // Call once, without the server's mutex: a request may be answered a single time, and the poll
    // handles are destroyed here. The notification makes the kernel poll the file again, which
    // comes back as a new Poll call.
    void Send() {
        for (auto& [req, bytes] : data) fuse_reply_buf(req, reinterpret_cast<const char*>(bytes.data()), bytes.size());
        for (auto& [req, error] : errors) fuse_reply_err(req, error);
        for (auto& [req, fi] : opens) ReplyOpen(req, fi);
        for (fuse_pollhandle* ph : polls) {
            fuse_lowlevel_notify_poll(ph);
            fuse_pollhandle_destroy(ph);
        }
    }
};

// The lock rule: public methods take mutex_ themselves, while Trace, FlushPolls, EndLockWaits,
// OpenHandle, CreateNode and Reached expect it to be held. The mutex is not recursive, so the
// model's callbacks run without it; a model that answers an output report with SendInputReport
// would otherwise deadlock.
class HidServer final : public DeviceHost {
public:
    HidServer(int server, const ServedDeviceConfig& config)
        : server_(server), config_(config), productId_(config.productId),
          descriptor_(config.reportDescriptor.empty()
                          ? BuildReportDescriptor(config.inputReportLength, config.outputReportLength, config.reportId)
                          : config.reportDescriptor),
          start_(std::chrono::steady_clock::now()) {}

    bool Mount(std::string& error);
    // RunHidServer calls this between Mount and Serve. model_ is read without the lock later on,
    // so it must not be replaced while the node is served.
    void SetModel(ServedModel model) { model_ = std::move(model); }
    void Serve(int control);

    // DeviceHost
    void SendInputReport(const std::uint8_t* data) override;
    void Detach() override;
    void Attach(std::uint16_t productId) override;
    bool WaitUntilInputRead(std::chrono::nanoseconds timeout) override;

    // FUSE operations
    void Lookup(fuse_req_t req, const char* name);
    void GetAttr(fuse_req_t req, fuse_ino_t ino);
    void Open(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi);
    void Read(fuse_req_t req, std::size_t size, fuse_file_info* fi);
    void Write(fuse_req_t req, const char* buf, std::size_t size, fuse_file_info* fi);
    void Flush(fuse_req_t req, fuse_file_info* fi);
    void Release(fuse_req_t req, fuse_file_info* fi);
    void Poll(fuse_req_t req, fuse_file_info* fi, fuse_pollhandle* ph);
    void Ioctl(fuse_req_t req, unsigned int cmd, const void* arg, unsigned flags, std::size_t outSize);

private:
    // Both parts are needed: after an unplug and a new plug attached_ is true again, yet a handle
    // of generation 1 must stay dead under generation 2.
    bool Current(const Handle& h) const { return attached_ && h.generation == generation_; }
    fuse_ino_t CurrentInode() const { return kRootInode + static_cast<fuse_ino_t>(generation_); }
    void Deliver(const std::vector<std::uint8_t>& kernelReport, const std::vector<std::uint8_t>& traced);
    void TakeWrite(std::unique_lock<std::mutex>& lock, fuse_req_t req, std::vector<std::uint8_t> report);
    void Trace(WireDirection direction, std::vector<std::uint8_t> report);
    void FlushPolls(Outbox& out);
    std::vector<std::uint8_t> Answer(MessageReader& in, ControlCommand command, bool& quit);
    bool Reached(ServedWait what, std::uint32_t count);
    void ExpireHeldWrites();
    void OpenHandle(fuse_file_info& fi);
    void EndLockWaits(Outbox& out);
    void CreateNode();
    void AttachWhenDue();

    const int server_;
    const ServedDeviceConfig config_;
    // Changes with each Attach, so unlike config_.productId it is guarded by mutex_.
    std::uint16_t productId_;
    const std::vector<std::uint8_t> descriptor_;
    const std::chrono::steady_clock::time_point start_;
    ServedModel model_;
    fuse_session* session_ = nullptr;
    std::thread loop_;
    std::thread expiry_;
    std::thread attacher_;

    std::mutex mutex_;
    // One condition variable serves waits with different conditions, hence notify_all throughout:
    // notify_one could wake a thread that is waiting for something else.
    std::condition_variable changed_;
    bool attached_ = false;
    int generation_ = 0;
    std::string nodePath_;
    int nodeNumber_ = -1;
    bool attachPending_ = false;
    std::chrono::steady_clock::time_point attachDue_;
    bool writesTaken_ = true;
    // Keyed by the number stored in fi.fh. Handles outlive an unplug and go when the kernel
    // releases the file.
    std::map<std::uint64_t, Handle> handles_;
    std::uint64_t nextHandle_ = 1;
    std::deque<HeldWrite> heldWrites_;
    // Writes held so far, which is also the number of the newest one. It does not go down when a
    // write ends, so numbers stay unique and ordered.
    std::uint64_t writesHeld_ = 0;
    std::deque<LockWaiter> lockWaiters_;
    std::vector<WireTraceEntry> trace_;
    // Counts over the server's whole life; ClearTrace leaves it alone.
    std::uint64_t outputReports_ = 0;
};

// The user data is the server that Mount passed to fuse_session_new.
HidServer* ServerOf(fuse_req_t req) { return static_cast<HidServer*>(fuse_req_userdata(req)); }

// The lambdas capture nothing, so they convert to libfuse's C callbacks and find their server
// through the request. The tree is one level deep, so a lookup below anything but the root fails.
// No readdir is set: the node's file is reached by its name, not by listing the directory.
const fuse_lowlevel_ops kOperations = [] {
    fuse_lowlevel_ops ops{};
    ops.lookup = [](fuse_req_t req, fuse_ino_t parent, const char* name) {
        if (parent != kRootInode) return void(fuse_reply_err(req, ENOENT));
        ServerOf(req)->Lookup(req, name);
    };
    ops.getattr = [](fuse_req_t req, fuse_ino_t ino, fuse_file_info*) { ServerOf(req)->GetAttr(req, ino); };
    ops.open = [](fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) { ServerOf(req)->Open(req, ino, fi); };
    ops.read = [](fuse_req_t req, fuse_ino_t, size_t size, off_t, fuse_file_info* fi) {
        ServerOf(req)->Read(req, size, fi);
    };
    ops.write = [](fuse_req_t req, fuse_ino_t, const char* buf, size_t size, off_t, fuse_file_info* fi) {
        ServerOf(req)->Write(req, buf, size, fi);
    };
    // A close waits in the flush: the kernel sends the release of a FUSE file without waiting
    // for its reply.
    ops.flush = [](fuse_req_t req, fuse_ino_t, fuse_file_info* fi) { ServerOf(req)->Flush(req, fi); };
    ops.release = [](fuse_req_t req, fuse_ino_t, fuse_file_info* fi) { ServerOf(req)->Release(req, fi); };
    ops.poll = [](fuse_req_t req, fuse_ino_t, fuse_file_info* fi, fuse_pollhandle* ph) {
        ServerOf(req)->Poll(req, fi, ph);
    };
    ops.ioctl = [](fuse_req_t req, fuse_ino_t, unsigned int cmd, void* arg, fuse_file_info*, unsigned flags,
                   const void*, size_t, size_t outSize) { ServerOf(req)->Ioctl(req, cmd, arg, flags, outSize); };
    return ops;
}();

// The order matters: the mount needs the descriptor of /dev/fuse, the session is put on that same
// descriptor, and the loop starts once both exist. On failure the comma expressions fill in
// `error` and return false.
bool HidServer::Mount(std::string& error) {
    const std::string dir = ServerMountDir(server_);
    std::error_code ec;
    // The result is not looked at, since a missing directory makes the mount below fail and report
    // it.
    std::filesystem::create_directories(dir, ec);
    const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd < 0) return error = "open /dev/fuse: " + std::string(std::strerror(errno)), false;
    // Mounting by hand (instead of fuse_session_mount) is what lets the open replies be patched.
    const std::string options =
        "fd=" + std::to_string(fd) + ",rootmode=40000,user_id=0,group_id=0,allow_other";
    // The fd option ties the mount to the open descriptor. rootmode is octal for a directory, and
    // allow_other lets processes of users other than the mounting one reach the node.
    if (::mount("corvale-hidraw", dir.c_str(), "fuse.corvale-hidraw", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        ::close(fd);
        return error = "mount " + dir + ": " + std::strerror(errno), false;
    }
    char program[] = "corvale-hidraw-server";
    char* argv[] = {program, nullptr};
    fuse_args args = FUSE_ARGS_INIT(1, argv);
    session_ = fuse_session_new(&args, &kOperations, sizeof kOperations, this);
    // The two null entries are the optional splice callbacks; without them libfuse uses the read
    // and writev functions given here.
    static const fuse_custom_io io = {WriteReply, ReadRequest, nullptr, nullptr};
    if (session_ == nullptr || fuse_session_custom_io(session_, &io, fd) != 0) {
        return error = "fuse session", false;
    }
    // This loop handles one request at a time on one thread. An operation that blocked would stall
    // the whole node, even the request it was waiting for, so operations park a request and return
    // instead.
    loop_ = std::thread([this] { fuse_session_loop(session_); });
    return true;
}

// Only the current generation's name resolves, such as gen1 after the first plug. After a new plug
// gen1 is answered with ENOENT and gen2 is found.
void HidServer::Lookup(fuse_req_t req, const char* name) {
    std::unique_lock lock(mutex_);
    if (!attached_ || name != "gen" + std::to_string(generation_)) return void((lock.unlock(), fuse_reply_err(req, ENOENT)));
    // Zero initialisation leaves the entry and attribute timeouts at 0, so the kernel asks again
    // instead of resolving a name of a node that has gone.
    fuse_entry_param entry{};
    entry.ino = CurrentInode();
    entry.attr.st_ino = entry.ino;
    entry.attr.st_mode = S_IFREG | 0666;
    entry.attr.st_nlink = 1;
    lock.unlock();
    fuse_reply_entry(req, &entry);
}

// Needs no lock, as it reads no shared state. It describes a file for any inode but the root,
// including one of an earlier generation.
void HidServer::GetAttr(fuse_req_t req, fuse_ino_t ino) {
    struct stat st{};
    st.st_ino = ino;
    if (ino == kRootInode) {
        st.st_mode = S_IFDIR | 0755;
        st.st_nlink = 2;
    } else {
        st.st_mode = S_IFREG | 0666;
        st.st_nlink = 1;
    }
    fuse_reply_attr(req, &st, 0);
}

void HidServer::Open(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
    std::unique_lock lock(mutex_);
    // An unplugged or replaced node comes before the configured error, so openError shows only on
    // a live node.
    if (!attached_ || ino != CurrentInode()) return void((lock.unlock(), fuse_reply_err(req, ENODEV)));
    if (config_.openError != 0) return void((lock.unlock(), fuse_reply_err(req, config_.openError)));
    if (!heldWrites_.empty()) {
        // The request stays unanswered until EndLockWaits. The file info is copied because
        // libfuse's structure lasts only for this call.
        lockWaiters_.push_back({req, true, ino, *fi, writesHeld_});
        changed_.notify_all();
        return;
    }
    OpenHandle(*fi);
    lock.unlock();
    ReplyOpen(req, *fi);
}

// Called with the lock held.
void HidServer::OpenHandle(fuse_file_info& fi) {
    const std::uint64_t id = nextHandle_++;
    handles_[id].generation = generation_;
    changed_.notify_all();
    fi.fh = id;
    // Bypasses the page cache, so a read or write reaches this server with the caller's size and
    // one read returns one report.
    fi.direct_io = 1;
    fi.nonseekable = 1;
}

// A dead node fails with ENODEV, a queued report is returned at once, a non-blocking read of an
// empty queue gets EAGAIN, and a blocking one is parked until Deliver or Detach answers it.
void HidServer::Read(fuse_req_t req, std::size_t size, fuse_file_info* fi) {
    std::unique_lock lock(mutex_);
    auto it = handles_.find(fi->fh);
    if (it == handles_.end()) return void((lock.unlock(), fuse_reply_err(req, EBADF)));
    Handle& h = it->second;
    if (!Current(h)) return void((lock.unlock(), fuse_reply_err(req, ENODEV)));
    if (!h.queue.empty()) {
        std::vector<std::uint8_t> report = std::move(h.queue.front());
        h.queue.pop_front();
        // WaitUntilInputRead may be waiting for just this queue to become empty.
        changed_.notify_all();
        lock.unlock();
        // The report has left the queue whole, so what a short read does not take is lost: a
        // 16-byte read of a 64-byte report drops 48 bytes.
        fuse_reply_buf(req, reinterpret_cast<const char*>(report.data()), std::min(size, report.size()));
        return;
    }
    if (fi->flags & O_NONBLOCK) return void((lock.unlock(), fuse_reply_err(req, EAGAIN)));
    h.reads.push_back({req, size});
    changed_.notify_all();
}

void HidServer::Write(fuse_req_t req, const char* buf, std::size_t size, fuse_file_info* fi) {
    std::unique_lock lock(mutex_);
    auto it = handles_.find(fi->fh);
    if (it == handles_.end()) return void((lock.unlock(), fuse_reply_err(req, EBADF)));
    if (!Current(it->second)) return void((lock.unlock(), fuse_reply_err(req, ENODEV)));
    // The report-ID byte leads every write, a 0 on a device without numbered reports.
    const auto length = static_cast<std::size_t>(config_.outputReportLength);
    // The smallest write is the ID byte and one data byte. With an output length of 65, sizes 2 to
    // 65 pass and 66 is refused, which also keeps the copy below within its buffer.
    if (size < 2 || size > length || static_cast<std::uint8_t>(buf[0]) != config_.reportId) {
        return void((lock.unlock(), fuse_reply_err(req, EINVAL)));
    }
    // A short write is padded with zeros to the full report length before it is held, traced or
    // given to the model.
    std::vector<std::uint8_t> report(length, 0);
    std::memcpy(report.data(), buf, size);
    if (!writesTaken_) {
        // The raised counter becomes this write's number, by which later opens and closes know
        // which writes they wait for. Expiry counts from now, so the deque is ordered by both
        // number and expiry.
        heldWrites_.push_back({req, fi->fh, ++writesHeld_, std::move(report), std::chrono::steady_clock::now() + kWriteExpiry});
        changed_.notify_all();
        return;
    }
    TakeWrite(lock, req, std::move(report));
}

// Called with the lock held; returns with it released.
void HidServer::TakeWrite(std::unique_lock<std::mutex>& lock, fuse_req_t req, std::vector<std::uint8_t> report) {
    // Taken before the report is moved into the trace, which leaves the vector unspecified.
    const std::size_t size = report.size();
    std::uint8_t data[kDataLength] = {};
    std::memcpy(data, report.data() + 1, std::min<std::size_t>(kDataLength, size - 1));
    // Traced before the model sees it, so an input report the model sends in answer stands after
    // its cause in the trace.
    Trace(WireDirection::Out, std::move(report));
    ++outputReports_;
    changed_.notify_all();
    lock.unlock();
    // Runs without the lock because the model may call back into this server, and before the
    // reply, so the writer's call returns after the model has handled the report.
    if (model_.model) model_.model->OnOutputReport(data);
    fuse_reply_write(req, size);
}

void HidServer::Flush(fuse_req_t req, fuse_file_info* fi) {
    std::unique_lock lock(mutex_);
    // A file whose own write is held is released only once that write has ended (the write
    // holds the file), so closing it does not wait.
    const bool ownWriteHeld = std::any_of(heldWrites_.begin(), heldWrites_.end(),
                                          [&](const HeldWrite& write) { return write.handle == fi->fh; });
    if (!heldWrites_.empty() && !ownWriteHeld) {
        lockWaiters_.push_back({req, false, 0, {}, writesHeld_});
        changed_.notify_all();
        return;
    }
    lock.unlock();
    fuse_reply_err(req, 0);
}

// Called with the lock held, after held writes ended: the opens and closes that no longer wait
// for one go on. A node that has gone meanwhile fails the open, as the kernel's does.
void HidServer::EndLockWaits(Outbox& out) {
    // With writes 1 to 3 held, a close that came after write 2 has lastWrite 2. Once 1 and 2 have
    // ended the oldest is 3, and 2 < 3 lets the close go on. With none held the bound is one above
    // the newest number, which frees all waiters. Waiters are queued with rising lastWrite, so
    // looking at the front is enough.
    const std::uint64_t oldestHeld = heldWrites_.empty() ? writesHeld_ + 1 : heldWrites_.front().number;
    while (!lockWaiters_.empty() && lockWaiters_.front().lastWrite < oldestHeld) {
        LockWaiter waiter = lockWaiters_.front();
        lockWaiters_.pop_front();
        if (!waiter.opens) {
            out.errors.emplace_back(waiter.req, 0);
        } else if (!attached_ || waiter.inode != CurrentInode()) {
            out.errors.emplace_back(waiter.req, ENODEV);
        } else {
            // The handle is made under the lock, in the generation just checked; the reply follows
            // from the Outbox.
            OpenHandle(waiter.file);
            out.opens.emplace_back(waiter.req, waiter.file);
        }
    }
    changed_.notify_all();
}

// The last step of a handle's life. An unknown handle is answered with success too. The
// notification matters because unread reports of a closed file no longer count for
// WaitUntilInputRead.
void HidServer::Release(fuse_req_t req, fuse_file_info* fi) {
    std::unique_lock lock(mutex_);
    auto it = handles_.find(fi->fh);
    if (it != handles_.end()) {
        if (it->second.poll != nullptr) fuse_pollhandle_destroy(it->second.poll);
        handles_.erase(it);
    }
    changed_.notify_all();
    lock.unlock();
    fuse_reply_err(req, 0);
}

void HidServer::Poll(fuse_req_t req, fuse_file_info* fi, fuse_pollhandle* ph) {
    std::unique_lock lock(mutex_);
    auto it = handles_.find(fi->fh);
    if (it == handles_.end()) {
        // libfuse gives ownership of the poll handle to this call, so it must be destroyed on the
        // error path as well.
        if (ph != nullptr) fuse_pollhandle_destroy(ph);
        return void((lock.unlock(), fuse_reply_err(req, EBADF)));
    }
    Handle& h = it->second;
    unsigned revents = 0;
    if (!Current(h)) {
        // Said once per file: Wine's device thread polls a dead node in a loop until the
        // device is removed, and would spin on a hang-up that is reported every time. Reads
        // keep failing, so a reader still learns it.
        if (!h.hangUpReported) revents = POLLERR | POLLHUP;
        h.hangUpReported = true;
    } else {
        // Writable always, as hidraw is: a write blocks instead.
        revents |= POLLOUT | POLLWRNORM;
        if (!h.queue.empty()) revents |= POLLIN | POLLRDNORM;
    }
    // One notification handle is kept per file, the newest. It is null when the kernel wants an
    // answer but no later wake-up.
    if (ph != nullptr) {
        if (h.poll != nullptr) fuse_pollhandle_destroy(h.poll);
        h.poll = ph;
    }
    h.waitsForInput = (fi->poll_events & POLLIN) && !(revents & (POLLIN | POLLERR));
    changed_.notify_all();
    lock.unlock();
    fuse_reply_poll(req, revents);
}

void HidServer::Ioctl(fuse_req_t req, unsigned int cmd, const void* arg, unsigned flags, std::size_t outSize) {
    // Callers of another word size, such as 32-bit ones on a 64-bit kernel, are refused, as the
    // structures are not converted.
    if (flags & FUSE_IOCTL_COMPAT) return void(fuse_reply_err(req, ENOSYS));
    // Replies as hidraw does for strings: the result is the number of bytes copied, terminator
    // included. "ab" gives 3 with a large enough buffer; with room for 2 the text arrives without
    // its terminator.
    auto replyText = [&](const std::string& text) {
        std::vector<char> out(text.begin(), text.end());
        out.push_back('\0');
        const std::size_t n = std::min(out.size(), outSize);
        fuse_reply_ioctl(req, static_cast<int>(n), out.data(), n);
    };
    if (cmd == HIDIOCGRDESCSIZE) {
        const int size = static_cast<int>(descriptor_.size());
        return void(fuse_reply_ioctl(req, 0, &size, sizeof size));
    }
    if (cmd == HIDIOCGRDESC) {
        // FUSE hands a read-only request no input, so the caller's structure is read from its
        // memory. As hidraw does, a size above 4095 is refused and only the bytes asked for
        // are filled in; the rest of the reply is what the caller's structure held.
        hidraw_report_descriptor d{};
        iovec local{&d, sizeof d};
        iovec remote{const_cast<void*>(arg), sizeof d};
        // A short or refused read of the caller's memory counts as a bad address, whether the
        // pointer is wrong or the server lacks the permission to look.
        if (::process_vm_readv(fuse_req_ctx(req)->pid, &local, 1, &remote, 1, 0) != static_cast<ssize_t>(sizeof d)) {
            return void(fuse_reply_err(req, EFAULT));
        }
        if (d.size > HID_MAX_DESCRIPTOR_SIZE - 1) return void(fuse_reply_err(req, EINVAL));
        std::memcpy(d.value, descriptor_.data(), std::min<std::size_t>(descriptor_.size(), d.size));
        return void(fuse_reply_ioctl(req, 0, &d, std::min(sizeof d, outSize)));
    }
    if (cmd == HIDIOCGRAWINFO) {
        // Attach may change productId_ from another thread.
        std::lock_guard lock(mutex_);
        hidraw_devinfo info{};
        info.bustype = BUS_USB;
        info.vendor = static_cast<__s16>(config_.vendorId);
        // The kernel's structure has signed fields: 0x8001 is stored as -32767 with the same bits,
        // so callers convert it back to unsigned.
        info.product = static_cast<__s16>(productId_);
        return void(fuse_reply_ioctl(req, 0, &info, sizeof info));
    }
    // These requests carry the caller's buffer length inside the command number, so they cannot be
    // compared whole. Type, direction and number are matched separately, which accepts any length.
    if (_IOC_TYPE(cmd) == 'H' && _IOC_DIR(cmd) == _IOC_READ) {
        switch (_IOC_NR(cmd)) {
        case _IOC_NR(HIDIOCGRAWNAME(0)): return replyText(config_.name);
        case _IOC_NR(HIDIOCGRAWPHYS(0)): return replyText("corvale-virtual/input0");
        case _IOC_NR(HIDIOCGRAWUNIQ(0)): return replyText(config_.serial);
        default: break;
        }
    }
    // What hidraw answers to every request it does not know (winebus probes evdev requests).
    fuse_reply_err(req, EINVAL);
}

// Called with the lock held, so entries stand in the order in which reports passed. The report is
// kept with its ID byte even when that is 0. Time counts from the server's start, and device is
// one-based: server 0 is recorded as device 1.
void HidServer::Trace(WireDirection direction, std::vector<std::uint8_t> report) {
    WireTraceEntry entry;
    entry.time = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start_);
    entry.device = server_ + 1;
    entry.productId = productId_;
    entry.direction = direction;
    entry.report = std::move(report);
    trace_.push_back(std::move(entry));
}

// Covers dead handles too, since Detach calls it after clearing attached_: the woken pollers ask
// again and learn of the hang-up. The exchange leaves null behind, so a poll handle is destroyed
// once.
void HidServer::FlushPolls(Outbox& out) {
    for (auto& [id, h] : handles_) {
        if (h.poll != nullptr) out.polls.push_back(std::exchange(h.poll, nullptr));
        h.waitsForInput = false;
    }
}

// Gives one report to every file open on the current node. A file with a parked read gets it as
// that read's answer, and one read takes one report; other files queue it. On an unplugged node
// the report is dropped and not traced. The two arguments differ only in whether an unnumbered
// report still carries its leading 0.
void HidServer::Deliver(const std::vector<std::uint8_t>& kernelReport, const std::vector<std::uint8_t>& traced) {
    Outbox out;
    {
        std::lock_guard lock(mutex_);
        if (!attached_) return;
        Trace(WireDirection::In, traced);
        for (auto& [id, h] : handles_) {
            if (!Current(h)) continue;
            if (!h.reads.empty()) {
                PendingRead read = h.reads.front();
                h.reads.pop_front();
                // Cut to the size the parked read asked for, as Read does for a queued report.
                std::vector<std::uint8_t> bytes(kernelReport.begin(),
                                                kernelReport.begin() + static_cast<std::ptrdiff_t>(std::min(read.size, kernelReport.size())));
                out.data.emplace_back(read.req, std::move(bytes));
                continue;
            }
            // A full queue drops the newest report, as the kernel does.
            if (h.queue.size() == kInputQueueLimit) continue;
            h.queue.push_back(kernelReport);
            // A notification is good for one use: the kernel's next poll brings a new handle.
            if (h.poll != nullptr) out.polls.push_back(std::exchange(h.poll, nullptr));
            h.waitsForInput = false;
        }
        changed_.notify_all();
    }
    out.Send();
}

void HidServer::SendInputReport(const std::uint8_t* data) {
    // The configured length includes the ID byte. With 65 and report ID 0, dataLength is 64, the
    // traced report has 65 bytes and readers get 64. Lengths above 65 are filled up with zeros,
    // because at most 64 bytes are read from `data`.
    const auto dataLength = static_cast<std::size_t>(std::max(config_.inputReportLength - 1, 0));
    std::vector<std::uint8_t> traced(dataLength + 1, 0);
    traced[0] = config_.reportId;
    std::memcpy(traced.data() + 1, data, std::min<std::size_t>(dataLength, kDataLength));
    // hidraw hands over the report-ID byte only when the device numbers its reports.
    std::vector<std::uint8_t> kernel = config_.reportId != 0 ? traced : std::vector<std::uint8_t>(traced.begin() + 1, traced.end());
    Deliver(kernel, traced);
}

// True once the current node's open files have empty queues, which also holds when no file is open
// or the node is unplugged. False means the time ran out with a report still unread.
bool HidServer::WaitUntilInputRead(std::chrono::nanoseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        return !attached_ || std::all_of(handles_.begin(), handles_.end(), [&](const auto& entry) {
                   return !Current(entry.second) || entry.second.queue.empty();
               });
    });
}

void HidServer::Detach() {
    Outbox out;
    {
        std::lock_guard lock(mutex_);
        // Done before the early return, so an unplug during the re-attach delay also cancels the
        // plug that was to come.
        attachPending_ = false;
        if (!attached_) return;
        // Must precede EndLockWaits below, so that opens waiting for a held write fail with ENODEV
        // instead of getting a handle on the removed node.
        attached_ = false;
        nodePath_.clear();
        // The /dev link goes first: that is what a program watching /dev sees as the unplug.
        RemoveFakeNodes(server_);
        for (auto& [id, h] : handles_) {
            for (const PendingRead& read : h.reads) out.errors.emplace_back(read.req, ENODEV);
            h.reads.clear();
            h.queue.clear();
        }
        for (const HeldWrite& write : heldWrites_) out.errors.emplace_back(write.req, ENODEV);
        // Emptied before EndLockWaits, which then finds nothing held and lets every waiting open
        // and close go.
        heldWrites_.clear();
        EndLockWaits(out);
        FlushPolls(out);
        changed_.notify_all();
    }
    out.Send();
}

// Unplugs first, so a program sees the old node leave before the new one comes. Detach takes the
// lock itself and is therefore called before it is taken here. With a re-attach delay this returns
// before the new node exists, and AttachWhenDue creates it later.
void HidServer::Attach(std::uint16_t productId) {
    Detach();
    std::lock_guard lock(mutex_);
    productId_ = productId;
    if (config_.reattachDelay.count() > 0) {
        attachDue_ = std::chrono::steady_clock::now() + config_.reattachDelay;
        attachPending_ = true;
        changed_.notify_all();
        return;
    }
    CreateNode();
}

// Called with the lock held.
void HidServer::CreateNode() {
    // Raised before anything can fail, so an attempt that fails uses up its number and the next
    // node still gets a name and inode of its own.
    ++generation_;
    NodeIdentity identity{config_.vendorId, productId_, config_.versionNumber, config_.name, descriptor_,
                          config_.serial, config_.port, config_.interfaceNumber};
    auto node = CreateFakeNode(server_, generation_, identity,
                               ServerMountDir(server_) + "/gen" + std::to_string(generation_), !config_.udevPending);
    // The server stays unplugged and keeps running; a later plug may try again.
    if (!node) {
        std::fprintf(stderr, "hidraw server %d: cannot create the node's entries\n", server_);
        return;
    }
    // The /dev link already exists here. A program that follows it at once waits in Lookup for the
    // lock, and by then the node counts as attached.
    attached_ = true;
    nodePath_ = node->devPath;
    nodeNumber_ = node->number;
    changed_.notify_all();
}

// Sleeps until an attach is pending, then until it is due. The flag is looked at again after the
// second wait, so an attach that Detach cancelled meanwhile creates no node.
void HidServer::AttachWhenDue() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return attachPending_; });
        changed_.wait_until(lock, attachDue_, [this] { return !attachPending_; });
        if (!attachPending_) continue;
        attachPending_ = false;
        CreateNode();
    }
}

// Evaluated with the lock held, as the condition of a WaitFor. A change that can make one of these
// states true has to notify changed_, or the wait would notice it only at its time-out.
bool HidServer::Reached(ServedWait what, std::uint32_t count) {
    int n = 0;
    switch (what) {
    case ServedWait::ReadWaiters:
        // Counts files, not requests: a file with two parked reads adds one. A poll waiting for
        // input counts only as long as its queue is empty.
        for (auto& [id, h] : handles_) n += Current(h) && ((h.waitsForInput && h.queue.empty()) || !h.reads.empty());
        return n >= static_cast<int>(count);
    case ServedWait::WriteWaiters:
        return heldWrites_.size() >= count;
    case ServedWait::OutputReports: return outputReports_ >= count;
    // The one state reached from above: it holds when the open files of the current node have
    // fallen to `count` or fewer. Files left from an earlier generation are not counted.
    case ServedWait::OpenHandlesAtMost:
        for (auto& [id, h] : handles_) n += Current(h);
        return n <= static_cast<int>(count);
    case ServedWait::Unplugged: return !attached_;
    case ServedWait::LockWaiters: return lockWaiters_.size() >= count;
    }
    return false;
}

// Runs on the control thread and returns the reply to send. A request with a missing or bad field
// breaks out of the switch to the Failed reply at the end. Commands that call Attach, Detach,
// Deliver or the model do so without the lock.
std::vector<std::uint8_t> HidServer::Answer(MessageReader& in, ControlCommand command, bool& quit) {
    MessageWriter ok(ControlCommand::Ready);
    switch (command) {
    case ControlCommand::Plug: {
        // A model with its own plug procedure replaces the plain one. Otherwise the node comes
        // back with its last product ID, and plugging a plugged node changes nothing.
        if (model_.plug) {
            model_.plug();
            return ok.Message();
        }
        std::uint16_t productId = 0;
        {
            std::lock_guard lock(mutex_);
            if (attached_) return ok.Message();
            productId = productId_;
        }
        Attach(productId);
        return ok.Message();
    }
    case ControlCommand::Unplug:
        if (model_.unplug) {
            model_.unplug();
        } else {
            Detach();
        }
        return ok.Message();
    case ControlCommand::Reenumerate: {
        std::uint16_t productId = 0;
        if (!in.U16(productId)) break;
        Attach(productId);
        return ok.Message();
    }
    case ControlCommand::InjectInput: {
        std::vector<std::uint8_t> report;
        // An empty report is refused because the code below reads the first byte and skips it.
        if (!in.Bytes(report) || report.empty()) break;
        // Another collection's report (a telephony button) keeps its own length.
        if (report[0] == config_.reportId) {
            // With an input length of 65, a 3-byte report is extended with zeros to 65 and a
            // longer one is cut to it.
            report.resize(static_cast<std::size_t>(std::max(config_.inputReportLength, 1)), 0);
        }
        std::vector<std::uint8_t> kernel =
            config_.reportId != 0 ? report : std::vector<std::uint8_t>(report.begin() + 1, report.end());
        Deliver(kernel, report);
        return ok.Message();
    }
    case ControlCommand::SetWritesTaken: {
        std::uint8_t taken = 0;
        if (!in.U8(taken)) break;
        std::unique_lock lock(mutex_);
        writesTaken_ = taken != 0;
        changed_.notify_all();
        // TakeWrite releases the lock for each write, so both conditions are read afresh. The
        // write is popped first; otherwise the expiry thread could answer the same request in that
        // gap. A write arriving meanwhile finds writesTaken_ set and is not held.
        while (writesTaken_ && !heldWrites_.empty()) {
            HeldWrite write = std::move(heldWrites_.front());
            heldWrites_.pop_front();
            TakeWrite(lock, write.req, std::move(write.report));
            lock.lock();
        }
        Outbox out;
        // Needed here because TakeWrite does not wake the opens and closes that waited for these
        // writes.
        EndLockWaits(out);
        lock.unlock();
        out.Send();
        return ok.Message();
    }
    case ControlCommand::FinishUdev: {
        std::lock_guard lock(mutex_);
        if (!attached_ || !FinishUdev(nodeNumber_)) return MessageWriter(ControlCommand::Failed).Text("no node").Message();
        return ok.Message();
    }
    case ControlCommand::Trace: {
        std::lock_guard lock(mutex_);
        MessageWriter reply(ControlCommand::Ready);
        // The count comes first, then per entry time, device, product ID, direction (0 in, 1 out)
        // and report. The receiver has to read the fields in this order.
        reply.U32(static_cast<std::uint32_t>(trace_.size()));
        for (const WireTraceEntry& e : trace_) {
            reply.I64(e.time.count()).U8(static_cast<std::uint8_t>(e.device)).U16(e.productId);
            reply.U8(e.direction == WireDirection::In ? 0 : 1).Bytes(e.report);
        }
        return reply.Message();
    }
    case ControlCommand::ClearTrace: {
        std::lock_guard lock(mutex_);
        trace_.clear();
        return ok.Message();
    }
    case ControlCommand::Ask: {
        std::string request;
        if (!in.Text(request)) break;
        // A model without an answer function yields an empty text, not a failure.
        const std::string answer = model_.answer ? model_.answer(request) : std::string();
        return MessageWriter(ControlCommand::Ready).Text(answer).Message();
    }
    case ControlCommand::Status: {
        std::lock_guard lock(mutex_);
        int open = 0;
        for (auto& [id, h] : handles_) open += Current(h);
        // The receiver reads these fields in this order. The path is empty while unplugged, and
        // the count covers open files of the current node.
        return MessageWriter(ControlCommand::Ready)
            .U8(attached_)
            .U16(productId_)
            .Text(nodePath_)
            .U32(static_cast<std::uint32_t>(open))
            .I64(static_cast<std::int64_t>(outputReports_))
            .Message();
    }
    case ControlCommand::WaitFor: {
        std::uint8_t what = 0;
        std::uint32_t count = 0, ms = 0;
        // The range check keeps unknown numbers from being cast to the enum; it relies on
        // LockWaiters being the enumerator with the highest value.
        if (!in.U8(what) || !in.U32(count) || !in.U32(ms) || what > static_cast<std::uint8_t>(ServedWait::LockWaiters)) break;
        std::unique_lock lock(mutex_);
        // The wait releases the lock, so the other threads can bring the state about, but no
        // further command is handled until it ends. Running out of time is a normal reply with 0,
        // and a wait of 0 ms just asks for the present state.
        const bool reached = changed_.wait_for(lock, std::chrono::milliseconds(ms),
                                               [&] { return Reached(static_cast<ServedWait>(what), count); });
        return MessageWriter(ControlCommand::Ready).U8(reached).Message();
    }
    case ControlCommand::Quit: quit = true; return ok.Message();
    default: break;
    }
    return MessageWriter(ControlCommand::Failed).Text("malformed control request").Message();
}

// The front write expires first, as each gets the same time: writes held at 0 s and 2 s end at 5 s
// and 7 s. Any notification restarts the loop, because the front may have been taken or removed
// since its expiry was read.
void HidServer::ExpireHeldWrites() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (heldWrites_.empty()) {
            changed_.wait(lock);
            continue;
        }
        const auto expires = heldWrites_.front().expires;
        if (changed_.wait_until(lock, expires) == std::cv_status::no_timeout) continue;
        Outbox out;
        while (!heldWrites_.empty() && heldWrites_.front().expires <= std::chrono::steady_clock::now()) {
            out.errors.emplace_back(heldWrites_.front().req, ETIMEDOUT);
            heldWrites_.pop_front();
        }
        // An expired write no longer holds the node's lock, so opens and closes that waited for it
        // go on with the same Outbox.
        EndLockWaits(out);
        lock.unlock();
        out.Send();
        lock.lock();
    }
}

void HidServer::Serve(int control) {
    expiry_ = std::thread([this] { ExpireHeldWrites(); });
    attacher_ = std::thread([this] { AttachWhenDue(); });
    // Done before Ready is sent, so that a client need not wait for the first node after that
    // message.
    if (config_.plugged) {
        std::lock_guard lock(mutex_);
        CreateNode();
    }
    SendMessage(control, MessageWriter(ControlCommand::Ready).Message());
    bool quit = false;
    while (!quit) {
        // A year stands for no time-out: the loop waits for the next request and ends when none
        // can be received.
        auto request = ReceiveMessage(control, std::chrono::hours(24 * 365));
        if (!request) break;
        MessageReader in(*request);
        const auto command = in.Command();
        if (!command) break;
        // The reply goes out before `quit` is tested, so the sender of Quit still gets its answer.
        if (!SendMessage(control, Answer(in, *command, quit))) break;
    }
    // However the loop ended, the /dev link and the sysfs and udev entries must go, as they would
    // outlast the process. Parked reads and held writes are failed with ENODEV.
    Detach();
}

}  // namespace

// Returns 1 after reporting a failed mount over the control channel, else 0 once Serve has ended.
int RunHidServer(int server, const ServedDeviceConfig& config, const ServedModelFactory& factory, int control) {
    // The server lives in its own process; nothing here is ever torn down: the process ends
    // with _exit, and closing /dev/fuse aborts every request still pending on the node.
    auto* host = new HidServer(server, config);
    std::string error;
    if (!host->Mount(error)) {
        SendMessage(control, MessageWriter(ControlCommand::Failed).Text(error).Message());
        return 1;
    }
    // The model is given the host so that it can send reports and plug or unplug the node itself.
    if (factory) host->SetModel(factory(*host));
    host->Serve(control);
    return 0;
}

}  // namespace corvale::virt
