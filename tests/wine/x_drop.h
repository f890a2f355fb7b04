#pragma once

#include <chrono>
#include <string>

// A file dropped onto a window the way a Linux file manager drops one: through the X server's
// drag-and-drop protocol (XDND), which Wine turns into the WM_DROPFILES of the program whose
// window is under the drop. A Windows program cannot post another process a drop of its own:
// the HDROP is memory of the process that made it.
namespace corvale::wine {

// Drops `unixPath` (a text/uri-list of one file) onto the middle of the top-level X window
// named `title` on the X display in DISPLAY. Empty on success, else what went wrong.
std::string DropThroughX(const std::string& title, const std::string& unixPath, std::chrono::milliseconds deadline);

}  // namespace corvale::wine
