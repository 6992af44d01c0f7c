/*
 * Prepares text for people and redraws a block of lines in place on stderr. Cutting and wrapping
 * count each UTF-8 character as one column. RedrawnBlock makes its escape sequences from what it
 * remembers of the last frame, and updates that memory as it builds the string, so what frame() or
 * clear() returns must be written out before the next call.
 */
#include "report/Terminal.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "core/DeviceText.h"
#include "core/LogFile.h"
#include "platform/Console.h"
#include "report/CommandOutputs.h"

namespace kelvarin {

std::string oneLine(std::string_view text) {
    return shownOnOneLine(text);
}

std::string twoDecimals(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

namespace {
// UTF-8 bytes after a character's first have the form 10xxxxxx: of C3 A9, A9 continues and C3
// counts.
bool continuesCharacter(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}
}  // namespace

size_t columnsOf(std::string_view text) {
    return static_cast<size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return !continuesCharacter(c); }));
}

std::string firstColumns(std::string_view text, size_t columns) {
    size_t seen = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // Cuts before the start of character `columns` + 1. For "aéb" and 2, that is "b" at byte
        // 3, so both bytes of "é" stay.
        if (!continuesCharacter(text[i]) && seen++ == columns) {
            return std::string(text.substr(0, i));
        }
    }
    return std::string(text);
}

TerminalSize stderrSize() {
    TerminalSize usual;
    const std::optional<console::Size> size = console::sizeOf(stderr);
    if (!size) {
        return usual;
    }
    // A size of zero is no use for cutting lines, so each side falls back on its own.
    return {size->columns > 0 ? size->columns : usual.columns,
            size->rows > 0 ? size->rows : usual.rows};
}

bool stderrMovesCursor() {
    return console::movesCursor(stderr);
}

std::vector<size_t> rowsInView(const std::vector<bool>& atWork, size_t room) {
    std::vector<size_t> shown;
    if (atWork.size() <= room) {
        for (size_t i = 0; i < atWork.size(); ++i) {
            shown.push_back(i);
        }
        return shown;
    }
    // With 6 rows, 1 and 5 at work, and room for 4, fit is 3: rows 1 and 5 are taken, then 4 from
    // the end, and sorting gives 1, 4, 5.
    const size_t fit = room > 0 ? room - 1 : 0;
    for (size_t i = 0; i < atWork.size() && shown.size() < fit; ++i) {
        if (atWork[i]) {
            shown.push_back(i);
        }
    }
    for (size_t i = atWork.size(); i-- > 0 && shown.size() < fit;) {
        if (!atWork[i]) {
            shown.push_back(i);
        }
    }
    std::sort(shown.begin(), shown.end());
    return shown;
}

std::string notShownLine(size_t count) {
    return "(" + std::to_string(count) + " more ports not shown)";
}

void printAndRecord(std::FILE* stream, std::string_view text, LogFile* file) {
    // Results still buffered go out first, or they would appear after a message written later.
    if (stream == stderr) {
        flushNotingFailure(stdout);
    }
    errno = 0;
    std::fwrite(text.data(), 1, text.size(), stream);
    // A line-buffered stream takes the line and fails as it writes it: only the error mark says.
    if (stream == stdout && std::ferror(stdout)) {
        noteStdoutFailure(errno);
    }
    if (file != nullptr) {
        file->record(text);
    }
}

namespace {
// Many terminals take a count of 0 as 1, so no rows must give no sequence.
std::string cursorUp(int rows) {
    return rows > 0 ? "\x1b[" + std::to_string(rows) + "A" : "";
}
}  // namespace

int RedrawnBlock::rowsTakenAt(int columns) const {
    const size_t width = static_cast<size_t>(std::max(columns, 1));
    int rows = 0;
    for (const size_t lineColumns : drawnColumns_) {
        // Rounds up: 79 columns on a width of 30 take 3 rows. An empty line still takes one.
        rows += static_cast<int>(std::max<size_t>((lineColumns + width - 1) / width, 1));
    }
    return rows;
}

std::string RedrawnBlock::frame(const std::vector<std::string>& lines, TerminalSize size) {
    // A frame after a change of width starts where the last one began, on a wiped screen.
    std::string text = drawn_ > 0 && size.columns != drawnWidth_ ? clear(size) : cursorUp(drawn_);
    // A line that wraps, or one more than the terminal holds, scrolls out of reach of the next
    // frame and stays behind in the scrollback; the cursor needs the last row.
    const size_t width = static_cast<size_t>(std::max(size.columns - 1, 1));
    const size_t fit = std::min(lines.size(), static_cast<size_t>(std::max(size.rows - 1, 1)));
    drawnColumns_.clear();
    for (auto line = lines.end() - static_cast<std::ptrdiff_t>(fit); line != lines.end(); ++line) {
        const std::string cut = firstColumns(*line, width);
        text += "\r\x1b[2K" + cut + "\n";
        drawnColumns_.push_back(columnsOf(cut));
    }
    const int count = static_cast<int>(fit);
    // Going from 5 lines to 3 wipes 2 more rows, then moves up 2, so the cursor ends just below
    // the new frame.
    for (int extra = count; extra < drawn_; ++extra) {
        text += "\r\x1b[2K\n";
    }
    if (drawn_ > count) {
        text += cursorUp(drawn_ - count);
    }
    drawn_ = count;
    drawnWidth_ = size.columns;
    return text;
}

std::string RedrawnBlock::clear() {
    if (drawn_ == 0) {
        return {};
    }
    // Row by row works while each line still takes one row, that is, at the width it was drawn
    // for.
    std::string text = cursorUp(drawn_);
    for (int line = 0; line < drawn_; ++line) {
        text += "\r\x1b[2K\n";
    }
    text += cursorUp(drawn_);
    drawn_ = 0;
    drawnColumns_.clear();
    return text;
}

std::string RedrawnBlock::clear(TerminalSize now) {
    if (drawn_ == 0 || now.columns == drawnWidth_) {
        return clear();
    }
    // Erasing to the end of the screen takes the wrapped rows too, whatever their number.
    const std::string text = cursorUp(rowsTakenAt(now.columns)) + "\r\x1b[J";
    drawn_ = 0;
    drawnColumns_.clear();
    return text;
}

void RedrawnBlock::draw(const std::vector<std::string>& lines) {
    const std::string text = frame(lines, stderrSize());
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

}  // namespace kelvarin
