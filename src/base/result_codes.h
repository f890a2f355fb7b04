#pragma once

// Result codes shared by the device link, the commands and the update sequence.
// Every operation returns 0 for success or one of these negative values.
namespace corvale {

enum ResultCode : int {
    kOk = 0,
    kEmptyRequest = -1,        // request length 0
    kNoUpdateMode = -2,        // device did not come back in update mode in time
    kNoLink = -4,              // no link is open
    kUnknownCommand = -5,      // command not in the table, or command 130
    kTimeout = -7,             // report not written in 500 ms, no reply in time, no completion notification
    kImageNotRecognised = -9,  // transfer image not recognised
    kBadParams = -10,          // no parameter block, or an oversized raw exchange
    kLinkStopped = -11,        // receive thread had stopped: link lost or closing
    kBadReply = -12,           // reply length, kind or code not the expected one
    kBadStatus = -13,          // reply status byte neither 0x00 nor 0xFE
    kImageCheckFailed = -14,   // image body check failed
    kTransferRefused = -15,    // start or data phase not accepted
    kFinishRefused = -16,      // end or apply phase not accepted
    kUnexpectedFailure = -17,  // the updater itself failed (out of memory): no fault of the device
    kNotConfirmed = -18,       // every image written, but the device did not come back on the package's versions
};

}  // namespace corvale
