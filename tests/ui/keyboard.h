#pragma once

#include <windows.h>

#include "tests/wine/harness_client.h"

// How a scenario's keys reach the program: through SendInput from this driver, or through X,
// typed by the harness with xdotool (XTEST) the way a real keyboard's keys reach a program
// under Wine. The two arrive by different paths, so a scenario about keys runs with both.
namespace corvale::uitest {

class Keyboard {
public:
    Keyboard() = default;
    explicit Keyboard(wine::HarnessClient& x) : x_(&x) {}

    bool ThroughX() const { return x_ != nullptr; }
    // Brings `window`'s top-level window to the foreground and types `virtualKey` there, with
    // `modifier` (VK_SHIFT or VK_MENU) held when not 0. False when it could not be typed.
    bool Type(HWND window, WORD virtualKey, WORD modifier = 0);

private:
    wine::HarnessClient* x_ = nullptr;
};

}  // namespace corvale::uitest
