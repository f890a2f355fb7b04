/*
 * Draws progress either as one line redrawn in place or as separate log lines. Show remembers the
 * last percentage, phase and drawn line and uses them to skip output that would tell nothing new;
 * Finish clears them, so the same object can serve another run.
 */
#include "cli/progress_bar.h"

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>

#include "cli/text_wrap.h"

namespace corvale::cli {

ProgressBar::ProgressBar(std::ostream& out, bool terminal, int columns)
    : out_(out), terminal_(terminal), columns_(columns > 0 ? columns : 80) {}

namespace {

// The longest start of `text` that takes at most `width` columns.
std::string Cut(const std::string& text, int width) {
    std::size_t end = 0;
    while (end < text.size()) {
        // Moves past the character's UTF-8 continuation bytes (10xxxxxx), so the cut never splits
        // one.
        std::size_t next = end + 1;
        while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
        if (DisplayWidth(text.substr(0, next)) > width) break;
        end = next;
    }
    return text.substr(0, end);
}

}  // namespace

void ProgressBar::Show(unsigned percent, const std::string& phase, const std::string& detail) {
    const int value = static_cast<int>(std::min(percent, 100u));
    const bool newPhase = phase != phase_;
    // After 42, a 47 in the same phase is dropped (both in the forties) and 50 is printed; 100
    // passes here and only its repeat is stopped below.
    if (!terminal_ && !newPhase && shown_ >= 0 && value / 10 == shown_ / 10 && value != 100) return;
    if (!terminal_ && !newPhase && value == shown_) return;
    shown_ = value;
    phase_ = phase;
    char figure[8];
    std::snprintf(figure, sizeof figure, "%3d%%", value);
    std::string text(figure);
    text.append("  ").append(phase);
    if (!detail.empty()) text.append(", ").append(detail);
    if (!terminal_) {
        out_ << text << '\n' << std::flush;
        started_ = true;
        return;
    }
    // The last column stays free: some terminals wrap as soon as it is written.
    const int width = columns_ - 1;
    const int barWidth = std::clamp(width / 4, 5, 30);
    std::string bar;
    // A narrow terminal keeps the words and leaves the bar out.
    if (width - barWidth - 2 >= DisplayWidth(text)) {
        // With 80 columns the bar has 79 / 4 = 19 cells, and 45 percent fills 19 * 45 / 100 = 8;
        // rounding down keeps it from looking full before 100.
        const int filled = value * barWidth / 100;
        bar.append(1, '[');
        bar.append(static_cast<std::size_t>(filled), '#');
        bar.append(static_cast<std::size_t>(barWidth - filled), ' ');
        bar.append("] ");
    }
    const std::string line = Cut(bar.append(text), width);
    if (line == line_) return;
    line_ = line;
    // The erase removes what a longer earlier line left behind.
    out_ << "\r\033[K" << line << std::flush;
    started_ = true;
}

void ProgressBar::Finish() {
    // Plain lines already ended with their own newline.
    if (started_ && terminal_) out_ << '\n' << std::flush;
    started_ = false;
    shown_ = -1;
    phase_.clear();
    line_.clear();
}

}  // namespace corvale::cli
