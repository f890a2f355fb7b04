#pragma once

#include <atomic>

// Ctrl-C in the terminal front end. Before an update starts it cancels the program (exit code
// "declined or cancelled"); while the images are being written it is refused with a word to
// the user, because stopping half-way could leave the device without working firmware.
namespace corvale::cli {

// Call first thing in main, before any thread exists (the signal mask is inherited).
void InstallInterruptGuard();

// Set while an update runs.
extern std::atomic<bool> updateInProgress;

}  // namespace corvale::cli
