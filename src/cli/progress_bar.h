#pragma once

#include <iosfwd>

namespace corvale::cli {

// One line that redraws itself in place: "[##########          ]  50%". On a stream that is
// not a terminal it prints a new line every 10 percent instead, so logs stay readable.
class ProgressBar {
public:
    ProgressBar(std::ostream& out, bool terminal);
    void Show(unsigned percent);
    // Ends the line (if one was started).
    void Finish();

private:
    std::ostream& out_;
    bool terminal_;
    bool started_ = false;
    int shown_ = -1;
};

}  // namespace corvale::cli
