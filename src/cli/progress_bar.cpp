#include "cli/progress_bar.h"

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>

namespace corvale::cli {

namespace {
constexpr int kWidth = 40;
}

ProgressBar::ProgressBar(std::ostream& out, bool terminal) : out_(out), terminal_(terminal) {}

void ProgressBar::Show(unsigned percent) {
    int value = static_cast<int>(std::min(percent, 100u));
    if (value == shown_) return;
    if (!terminal_ && shown_ >= 0 && value / 10 == shown_ / 10 && value != 100) return;
    shown_ = value;
    int filled = value * kWidth / 100;
    char figure[8];
    std::snprintf(figure, sizeof figure, "%3d%%", value);
    std::string bar(1, '[');
    bar.append(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(kWidth - filled), ' ');
    bar.append("] ");
    bar.append(figure);
    if (terminal_) {
        out_ << '\r' << bar << std::flush;
    } else {
        out_ << bar << '\n' << std::flush;
    }
    started_ = true;
}

void ProgressBar::Finish() {
    if (started_ && terminal_) out_ << '\n' << std::flush;
    started_ = false;
    shown_ = -1;
}

}  // namespace corvale::cli
