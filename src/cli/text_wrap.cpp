/*
 * Breaks UTF-8 text into lines by terminal columns rather than bytes. Text is first cut into
 * glyphs one or two columns wide, and both the measuring and the breaking work on those. Prose
 * goes line by line through WrapLine, which breaks at blanks or beside wide glyphs; lists are
 * split into fields that stay whole while they fit, and a field too wide for a line falls back to
 * the prose path. A width of 0 or less means no limit.
 */
#include "cli/text_wrap.h"

#include <cstdint>
#include <sstream>
#include <vector>

namespace corvale::cli {

namespace {

struct Glyph {
    std::string bytes;
    int width = 1;
};

// Code points drawn two columns wide, by coarse ranges; whatever lies outside them counts as one
// column.
bool Wide(std::uint32_t c) {
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
           (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
}

// Malformed bytes count as one narrow character each, so nothing is lost or read past.
std::vector<Glyph> Glyphs(const std::string& text) {
    std::vector<Glyph> glyphs;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte's top bits give the sequence length; a stray continuation byte falls
        // through to 1.
        std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 1;
        if (i + length > text.size()) length = 1;
        // The mask keeps the lead's payload bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. E3 80
        // 81 starts as 3, then becomes 0xC0 and 0x3001, which is wide.
        std::uint32_t code = length == 1 ? lead : lead & (0x3F >> (length - 1));
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                length = 1;
                code = lead;
                break;
            }
            code = (code << 6) | (next & 0x3F);
        }
        glyphs.push_back({text.substr(i, length), Wide(code) ? 2 : 1});
        i += length;
    }
    return glyphs;
}

// Where continuation lines start: under the description of "  name   description", else
// under the line's own indentation.
int ContinuationIndent(const std::vector<Glyph>& glyphs, int width) {
    int indent = 0;
    while (indent < static_cast<int>(glyphs.size()) && glyphs[static_cast<std::size_t>(indent)].bytes == " ") ++indent;
    // Only the first run of two or more blanks after the indentation counts. In "  name
    // description" it starts at 6 and the description at 9, so 9 is returned if it is below half
    // the width; at width 18 it is not, and the indentation of 2 is used.
    for (std::size_t i = static_cast<std::size_t>(indent); i + 2 < glyphs.size(); ++i) {
        if (glyphs[i].bytes == " " && glyphs[i + 1].bytes == " ") {
            std::size_t start = i;
            while (start < glyphs.size() && glyphs[start].bytes == " ") ++start;
            int hanging = 0;
            for (std::size_t k = 0; k < start; ++k) hanging += glyphs[k].width;
            if (start < glyphs.size() && hanging < width / 2) return hanging;
            break;
        }
    }
    return indent < width / 2 ? indent : 0;
}

// Writes one line without a final newline, which the caller adds. Glyphs collect in `current`
// until they exceed the width; then the part before the cut goes out and the remainder opens the
// next line.
void WrapLine(const std::string& line, int width, std::ostringstream& out) {
    const std::vector<Glyph> glyphs = Glyphs(line);
    const int hanging = ContinuationIndent(glyphs, width);
    std::vector<Glyph> current;
    int currentWidth = 0;
    bool continuation = false;
    auto emit = [&](std::size_t count) {
        std::size_t end = count;
        while (end > 0 && current[end - 1].bytes == " ") --end;
        for (std::size_t k = 0; k < end; ++k) out << current[k].bytes;
        out << '\n';
        // Copied out before `current` is overwritten. Blanks at the break are dropped so that the
        // continuation starts exactly at the hanging indent.
        std::vector<Glyph> rest(current.begin() + static_cast<std::ptrdiff_t>(count), current.end());
        while (!rest.empty() && rest.front().bytes == " ") rest.erase(rest.begin());
        current.assign(static_cast<std::size_t>(hanging), Glyph{" ", 1});
        current.insert(current.end(), rest.begin(), rest.end());
        currentWidth = 0;
        for (const Glyph& g : current) currentWidth += g.width;
        continuation = true;
    };
    for (const Glyph& glyph : glyphs) {
        current.push_back(glyph);
        currentWidth += glyph.width;
        if (currentWidth <= width) continue;
        // The last place to break: after a blank, or around a wide character.
        const std::size_t floor = continuation ? static_cast<std::size_t>(hanging) + 1 : 1;
        std::size_t cut = 0;
        for (std::size_t k = current.size() - 1; k >= floor; --k) {
            if (current[k].bytes == " " || current[k].width == 2 || current[k - 1].width == 2) {
                cut = k;
                break;
            }
        }
        // No place to break: the word is split just before the glyph that overflowed.
        if (cut == 0) cut = current.size() - 1;
        emit(cut);
    }
    std::size_t end = current.size();
    while (end > 0 && current[end - 1].bytes == " ") --end;
    for (std::size_t k = 0; k < end; ++k) out << current[k].bytes;
}

// The fields of one line, each with the separator that ends it (", " keeps its comma) and the
// blanks before the next.
std::vector<Field> SplitFields(const std::string& line) {
    static const std::string kSeparators[] = {",", ";", "\u3001", "\uff0c", "\uff1b", "\u3002"};
    std::vector<Field> fields;
    std::string gap;
    std::size_t start = 0, at = 0;
    auto take = [&](std::size_t end) {
        // `gap` still holds the blanks before this field; those after it are stored for the next
        // one. "a, b" gives "a," with no gap, then "b" with a gap of one blank.
        fields.push_back({line.substr(start, end - start), gap});
        std::size_t next = end;
        while (next < line.size() && line[next] == ' ') ++next;
        gap = line.substr(end, next - end);
        start = at = next;
    };
    // For a line of blanks this is `npos`, so the test below never splits it.
    const std::size_t indentation = line.find_first_not_of(' ');
    while (at < line.size()) {
        // Two blanks separate fields; the line's own indentation belongs to its first.
        if (line[at] == ' ' && at > indentation && at + 1 < line.size() && line[at + 1] == ' ') {
            take(at);
            continue;
        }
        bool separated = false;
        for (const std::string& separator : kSeparators) {
            const bool ascii = separator.size() == 1;
            if (line.compare(at, separator.size(), separator) != 0) continue;
            // An ASCII separator counts only before a blank, which keeps "1,5" whole; the others
            // need none.
            if (ascii && (at + 1 >= line.size() || line[at + 1] != ' ')) continue;
            take(at + separator.size());
            separated = true;
            break;
        }
        if (!separated) ++at;
    }
    if (start < line.size()) fields.push_back({line.substr(start), gap});
    return fields;
}

}  // namespace

// Fills lines greedily, indenting those after the first. With width 8 and indent 2, "aaaa," and
// "bbbb," one blank apart would need 11 columns, so they become "aaaa," and "  bbbb,". The gap is
// dropped where a line breaks.
std::vector<std::string> LayOutFields(const std::vector<Field>& fields, int width, int indent) {
    std::vector<std::string> lines;
    std::string current;
    auto start = [&](const std::string& text) {
        const std::string line = (lines.empty() ? std::string() : std::string(static_cast<std::size_t>(indent), ' ')) + text;
        if (width <= 0 || DisplayWidth(line) <= width) {
            current = line;
            return;
        }
        // Too wide for a line of its own: from the margin, broken as prose is.
        std::istringstream wrapped(WrapText(text, width));
        for (std::string piece; std::getline(wrapped, piece);) lines.push_back(piece);
        // The last piece stays open as `current`, so the next field can still join it.
        current = lines.back();
        lines.pop_back();
    };
    for (const Field& field : fields) {
        if (lines.empty() && current.empty()) {
            start(field.text);
        } else if (width <= 0 || DisplayWidth(current + field.gap + field.text) <= width) {
            current += field.gap + field.text;
        } else {
            lines.push_back(current);
            start(field.text);
        }
    }
    lines.push_back(current);
    return lines;
}

// Lines that fit pass through unchanged, trailing blanks included; WrapText trims those.
std::string WrapFields(const std::string& text, int width) {
    if (width <= 0) return text;
    std::string out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        if (DisplayWidth(line) <= width) {
            out += line;
        } else {
            const std::vector<std::string> lines = LayOutFields(SplitFields(line), width, 2);
            for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
        }
        if (end < text.size()) out += '\n';
        start = end + 1;
    }
    return out;
}

int DisplayWidth(const std::string& text) {
    int width = 0;
    for (const Glyph& glyph : Glyphs(text)) width += glyph.width;
    return width;
}

std::string WrapText(const std::string& text, int width) {
    if (width <= 0) return text;
    std::ostringstream out;
    std::size_t start = 0;
    // `<=` lets an empty text or the end after a final newline pass once more as an empty line,
    // which adds nothing.
    while (start <= text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        WrapLine(line, width, out);
        if (end == std::string::npos) break;
        out << '\n';
        start = end + 1;
    }
    return out.str();
}

}  // namespace corvale::cli
