#pragma once

#include "base/message_target.h"
#include "workflow/update_messages.h"

// What a front end (the Windows dialog, the terminal front end) does for the update
// controller. Every call comes on the front end's user-interface thread, from inside one of
// the controller's operations. Texts are named by their base number in the table of texts.
namespace corvale {

class ControllerView {
public:
    virtual ~ControllerView() = default;

    // The status line now shows text `textBase` (UpdateController::StatusTextId()); told only
    // when it changes.
    virtual void SetStatusText(int textBase) = 0;
    // Start is offered or not (UpdateController::CanStart()).
    virtual void EnableStart(bool enabled) = 0;
    // The package was (re)loaded: draw UpdateController::PackageCellTexts().
    virtual void ShowPackageVersions() = 0;
    // The device's versions changed: draw UpdateController::DeviceCell() when it has a
    // value (none: the cell keeps its text). `clear`: the versions were just emptied.
    virtual void ShowDeviceVersion(bool clear) = 0;
    // Opens the progress window and disables the main window and both buttons. Returns the
    // progress window's target for WM_UPDATE_PROGRESS, or null when it cannot be created.
    // The target must stay valid until CloseProgress returns.
    virtual MessageTarget* OpenProgress() = 0;
    // Destroys the progress window (if open) and enables the main window, the close button,
    // and Start as UpdateController::CanStart() says.
    virtual void CloseProgress() = 0;
    // The update ended with `result`: the status (UpdateController::StatusTextId()) now holds
    // its text and Start is no longer offered; the close button becomes "Close"; the window
    // is brought to the top first.
    virtual void ShowResult(int result) = 0;
    // Text 4003 ("No update needed. Start update?"): true when the user chose OK.
    virtual bool AskNoUpdate() = 0;
    virtual void ShowErrorBox(int textBase) = 0;
    // Ends the front end's message loop with `exitCode` (2 closed by the user, 3 after an error).
    virtual void Quit(int exitCode) = 0;
    // The controller is busy on the user-interface thread (opening and reading the device).
    virtual void ShowWaitCursor(bool waiting) = 0;
    // true when the update thread has started, false once its result arrived (or the
    // controller goes away first): while held, a device may be half-written, so the front end
    // keeps the program, the session and the machine from ending or sleeping.
    virtual void HoldSession(bool held) = 0;
};

}  // namespace corvale
