/*
 * Performs one XDND drag-and-drop as the source side, with no pointer involved: it finds a window
 * by its title, announces a file to it, and answers the target until it reports the end.
 * DropThroughX drives the exchange, and the helpers above it look up windows and encode and send
 * data. Enter and position go out first, and the drop follows only after a status message that
 * accepts it. The file's URI travels separately, through the XdndSelection selection, which a
 * hidden source window must own before the target asks for it. All calls share one display
 * connection and one set of atoms.
 */
#include "tests/wine/x_drop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

namespace corvale::wine {
namespace {

// The protocol version this source speaks; a target takes any version up to its own.
constexpr long kXdndVersion = 4;

// Atoms are numbers handed out by the X server, so they are looked up once per connection and
// passed along. False for only_if_exists makes the server create missing names.
struct Atoms {
    explicit Atoms(Display* d)
        : aware(XInternAtom(d, "XdndAware", False)),
          enter(XInternAtom(d, "XdndEnter", False)),
          position(XInternAtom(d, "XdndPosition", False)),
          status(XInternAtom(d, "XdndStatus", False)),
          drop(XInternAtom(d, "XdndDrop", False)),
          finished(XInternAtom(d, "XdndFinished", False)),
          leave(XInternAtom(d, "XdndLeave", False)),
          selection(XInternAtom(d, "XdndSelection", False)),
          copy(XInternAtom(d, "XdndActionCopy", False)),
          uriList(XInternAtom(d, "text/uri-list", False)),
          netName(XInternAtom(d, "_NET_WM_NAME", False)),
          utf8(XInternAtom(d, "UTF8_STRING", False)) {}
    Atom aware, enter, position, status, drop, finished, leave, selection, copy, uriList, netName, utf8;
};

// Prefers the UTF-8 _NET_WM_NAME and falls back to WM_NAME through XFetchName when that gives
// nothing. The result is empty if the window has neither.
std::string WindowName(Display* d, const Atoms& atoms, Window w) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string name;
    // The length is counted in 32-bit units, so 1024 reads at most 4096 bytes of title.
    if (XGetWindowProperty(d, w, atoms.netName, 0, 1024, False, atoms.utf8, &type, &format, &count, &after, &data) ==
            Success && data != nullptr) {
        name.assign(reinterpret_cast<char*>(data), count);
    }
    if (data != nullptr) XFree(data);
    if (name.empty()) {
        char* plain = nullptr;
        if (XFetchName(d, w, &plain) && plain != nullptr) {
            name = plain;
            XFree(plain);
        }
    }
    return name;
}

// A missing property also returns Success, with type None and no items, so the type and count
// decide. The version stored in the property is not looked at.
bool DndAware(Display* d, const Atoms& atoms, Window w) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const bool aware = XGetWindowProperty(d, w, atoms.aware, 0, 1, False, XA_ATOM, &type, &format, &count, &after,
                                          &data) == Success && type == XA_ATOM && count == 1;
    if (data != nullptr) XFree(data);
    return aware;
}

// The first window, depth first from `w`, that is named `title` and takes drops.
Window FindTarget(Display* d, const Atoms& atoms, Window w, const std::string& title) {
    // The window is tested before its children, so an outer match wins over one nested in it. The
    // search has to go deeper than the root's children because a window manager may wrap a
    // program's window in a frame.
    if (DndAware(d, atoms, w) && WindowName(d, atoms, w) == title) return w;
    Window root = None, parent = None, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &count)) return None;
    Window found = None;
    for (unsigned int i = 0; i < count && found == None; ++i) found = FindTarget(d, atoms, children[i], title);
    if (children != nullptr) XFree(children);
    return found;
}

// file:// with every byte but the unreserved ones and '/' escaped.
std::string FileUri(const std::string& path) {
    std::string uri = "file://";
    for (unsigned char c : path) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                           c == '-' || c == '.' || c == '_' || c == '~';
        if (plain) {
            uri += static_cast<char>(c);
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            uri += escaped;
        }
    }
    return uri + "\r\n";
}

void SendClientMessage(Display* d, Window target, Atom type, long l0, long l1, long l2, long l3, long l4) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.display = d;
    e.xclient.window = target;
    e.xclient.message_type = type;
    e.xclient.format = 32;
    e.xclient.data.l[0] = l0;
    e.xclient.data.l[1] = l1;
    e.xclient.data.l[2] = l2;
    e.xclient.data.l[3] = l3;
    e.xclient.data.l[4] = l4;
    // With an empty event mask the event goes to the client that created the target window,
    // whatever events that client selected.
    XSendEvent(d, target, False, NoEventMask, &e);
    XFlush(d);
}

}  // namespace

std::string DropThroughX(const std::string& title, const std::string& unixPath, std::chrono::milliseconds deadline) {
    // A null name means the DISPLAY variable. The deleter closes the connection on every return
    // path and is not run for a null pointer.
    std::unique_ptr<Display, decltype(&XCloseDisplay)> display(XOpenDisplay(nullptr), &XCloseDisplay);
    Display* d = display.get();
    if (d == nullptr) return "no X display";
    const Atoms atoms(d);
    const Window root = DefaultRootWindow(d);
    const Window target = FindTarget(d, atoms, root, title);
    if (target == None) return "no window named '" + title + "' takes drops";
    XWindowAttributes attributes{};
    Window child = None;
    int x = 0, y = 0;
    if (!XGetWindowAttributes(d, target, &attributes) ||
        !XTranslateCoordinates(d, target, root, attributes.width / 2, attributes.height / 2, &x, &y, &child)) {
        return "the window's place is not known";
    }

    // The window is never mapped. It serves as the selection's owner and as the address, in the
    // first data item of each message, to which the target sends its answers.
    const Window source = XCreateSimpleWindow(d, root, 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(d, atoms.selection, source, CurrentTime);
    const std::string uri = FileUri(unixPath);
    const long me = static_cast<long>(source);
    // The version sits in the top byte: 4 << 24 is 0x04000000. The clear lowest bit says that the
    // types offered, here one, all fit in this message.
    SendClientMessage(d, target, atoms.enter, me, kXdndVersion << 24, static_cast<long>(atoms.uriList), None, None);
    // Root coordinates are packed as x in the high 16 bits and y in the low ones: (300, 200) gives
    // 0x012C00C8.
    SendClientMessage(d, target, atoms.position, me, 0, (static_cast<long>(x) << 16) | y, CurrentTime,
                      static_cast<long>(atoms.copy));

    std::string outcome = "the drop did not end in time";
    bool dropped = false;
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < until) {
        // XNextEvent blocks on an empty queue, so it is called only when an event is pending;
        // otherwise the deadline could not end the loop.
        if (!XPending(d)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        XEvent e{};
        XNextEvent(d, &e);
        if (e.type == SelectionRequest && e.xselectionrequest.selection == atoms.selection) {
            // The target asks for the data (Wine asks as soon as the drag enters).
            const XSelectionRequestEvent& request = e.xselectionrequest;
            XEvent reply{};
            reply.xselection.type = SelectionNotify;
            reply.xselection.display = d;
            reply.xselection.requestor = request.requestor;
            reply.xselection.selection = request.selection;
            reply.xselection.target = request.target;
            reply.xselection.time = request.time;
            // None tells the requestor that the conversion was refused, and it stays so for every
            // type except text/uri-list.
            reply.xselection.property = None;
            if (request.target == atoms.uriList) {
                // Older clients may send no property; the convention is then to use the target
                // atom as its name.
                const Atom property = request.property != None ? request.property : request.target;
                // The data is stored before the notification is sent, since the requestor reads
                // the property on receiving it.
                XChangeProperty(d, request.requestor, property, request.target, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(uri.data()), static_cast<int>(uri.size()));
                reply.xselection.property = property;
            }
            XSendEvent(d, request.requestor, False, NoEventMask, &reply);
            XFlush(d);
        } else if (e.type == ClientMessage && e.xclient.message_type == atoms.status && !dropped) {
            // Bit 0 of the second item is the target's acceptance. Once the drop is sent, further
            // status messages are ignored, so it goes out only once.
            if ((e.xclient.data.l[1] & 1) == 0) {
                SendClientMessage(d, target, atoms.leave, me, 0, 0, 0, 0);
                outcome = "the window refused the drop";
                break;
            }
            SendClientMessage(d, target, atoms.drop, me, 0, CurrentTime, 0, 0);
            dropped = true;
        } else if (e.type == ClientMessage && e.xclient.message_type == atoms.finished) {
            // An empty outcome is the success result; a loop that runs out leaves the time-out
            // text in place.
            outcome.clear();
            break;
        }
    }
    // Destroying the window also gives up the selection, so it waits until the exchange has ended.
    XDestroyWindow(d, source);
    XFlush(d);
    return outcome;
}

}  // namespace corvale::wine
