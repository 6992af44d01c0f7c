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

std::string RedrawnBlock::frame(const std::vector<std::string>& lines, TerminalSize size) {
    std::string text = drawn_ > 0 ? "\x1b[" + std::to_string(drawn_) + "A" : "";
    // A line that wraps, or one more than the terminal holds, scrolls out of reach of the next
    // frame and stays behind in the scrollback; the cursor needs the last row.
    const size_t width = static_cast<size_t>(std::max(size.columns - 1, 1));
    const size_t fit = std::min(lines.size(), static_cast<size_t>(std::max(size.rows - 1, 1)));
    for (auto line = lines.end() - static_cast<std::ptrdiff_t>(fit); line != lines.end(); ++line) {
        text += "\r\x1b[2K" + firstColumns(*line, width) + "\n";
    }
    const int count = static_cast<int>(fit);
    for (int extra = count; extra < drawn_; ++extra) {
        text += "\r\x1b[2K\n";
    }
    if (drawn_ > count) {
        text += "\x1b[" + std::to_string(drawn_ - count) + "A";
    }
    drawn_ = count;
    return text;
}

std::string RedrawnBlock::clear() {
    if (drawn_ == 0) {
        return {};
    }
    std::string text = "\x1b[" + std::to_string(drawn_) + "A";
    for (int line = 0; line < drawn_; ++line) {
        text += "\r\x1b[2K\n";
    }
    text += "\x1b[" + std::to_string(drawn_) + "A";
    drawn_ = 0;
    return text;
}

void RedrawnBlock::draw(const std::vector<std::string>& lines) {
    const std::string text = frame(lines, stderrSize());
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

}  // namespace kelvarin
