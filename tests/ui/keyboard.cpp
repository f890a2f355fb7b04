#include "keyboard.h"

#include <string>

#include "gui_probe.h"

namespace corvale::uitest {
namespace {

// xdotool's name of a key the scenarios type; empty for one they do not.
std::string XKeyName(WORD virtualKey) {
    switch (virtualKey) {
    case VK_TAB: return "Tab";
    case VK_RETURN: return "Return";
    case VK_ESCAPE: return "Escape";
    case VK_SPACE: return "space";
    case VK_UP: return "Up";
    case VK_SHIFT: return "shift";
    case VK_MENU: return "alt";
    default: return {};
    }
}

}  // namespace

bool Keyboard::Type(HWND window, WORD virtualKey, WORD modifier) {
    if (x_ == nullptr) return TypeKey(window, virtualKey, modifier);
    std::string keys = XKeyName(virtualKey);
    if (modifier != 0) keys = XKeyName(modifier) + "+" + keys;
    if (keys.empty() || keys.front() == '+' || keys.back() == '+') return false;
    // X sends keys to the window that has its focus, which follows Windows' foreground window.
    HWND root = GetAncestor(window, GA_ROOT);
    if (root == nullptr) return false;
    if (GetForegroundWindow() != root) SetForegroundWindow(root);
    if (!WaitUntil([&] { return GetForegroundWindow() == root; }, 5s)) return false;
    return x_->Ok("x-key " + keys);
}

}  // namespace corvale::uitest
