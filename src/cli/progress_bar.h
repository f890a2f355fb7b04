#pragma once

#include <iosfwd>
#include <string>

namespace corvale::cli {

// The update's progress on one line: "[#####     ]  45%  FWUP 131072/290672 bytes, 0:12 left".
// In a terminal the line redraws in place and is cut to the terminal's width, so it never
// wraps. On a stream that is not a terminal it prints a plain line for each new phase and
// each 10 percent instead, so logs stay readable.
class ProgressBar {
public:
    // `columns`: the terminal's width (0: unknown, 80 is assumed).
    ProgressBar(std::ostream& out, bool terminal, int columns);
    // `phase` names what is going on ("waiting for the device (10 s)", "writing FWUP");
    // `detail` follows it and may change on every call (bytes, time left).
    void Show(unsigned percent, const std::string& phase, const std::string& detail);
    // Ends the line (if one was started).
    void Finish();

private:
    std::ostream& out_;
    bool terminal_;
    int columns_;
    bool started_ = false;
    int shown_ = -1;
    std::string phase_;
    std::string line_;
};

}  // namespace corvale::cli
