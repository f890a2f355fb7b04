#pragma once

#include <functional>

// Signals and console events in the terminal front end. Before an update starts, Ctrl-C (and
// SIGTERM, SIGHUP, SIGQUIT) cancels the program with the exit code "declined or cancelled".
// From the moment the update thread is about to start until the update's end, nothing stops
// the program: an update stopped half-way could leave the device without working firmware.
// Ctrl-C, Ctrl-\, Ctrl-Z and SIGTERM are refused with a word to the user; a hang-up (the
// terminal closed) silences the output and the update runs on; a closed output pipe only
// drops what is written to it.
namespace corvale::cli {

// Runs `action` (once, on the signal thread) when a cancel ends the program, for what must
// not be lost with it. Null: none.
void AtCancel(std::function<void()> action);

// Call first thing in main, before any thread exists (the signal mask is inherited).
void InstallInterruptGuard();

// Marks the protected stretch. Entering waits for a cancel already under way, so a cancel
// either ends the program before the update starts or is refused.
void EnterProtectedUpdate();
void LeaveProtectedUpdate();
bool InProtectedUpdate();

}  // namespace corvale::cli
