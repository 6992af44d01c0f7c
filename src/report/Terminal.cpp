#include "report/Terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "core/DeviceText.h"
#include "core/LogFile.h"

namespace kelvarin {

std::string oneLine(std::string_view text) {
    std::string marked;
    for (const char c : text) {
        switch (c) {
            case '\n':
                marked += "\u240A";
                break;
            case '\r':
                marked += "\u240D";
                break;
            case '\t':
                marked += "\u2409";
                break;
            default:
                marked += c;
        }
    }
    DeviceText device;
    const std::string shown = device.show(marked);
    return shown + device.finish();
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
    struct winsize size {};
    TerminalSize usual;
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) {
        return usual;
    }
    return {size.ws_col > 0 ? size.ws_col : usual.columns,
            size.ws_row > 0 ? size.ws_row : usual.rows};
}

bool stderrMovesCursor() {
    const char* term = std::getenv("TERM");
    return isatty(STDERR_FILENO) != 0 && term != nullptr && *term != '\0' &&
           std::string_view(term) != "dumb";
}

void printAndRecord(std::FILE* stream, std::string_view text, LogFile* file) {
    if (stream == stderr) {
        std::fflush(stdout);
    }
    std::fwrite(text.data(), 1, text.size(), stream);
    if (file != nullptr) {
        file->record(text);
    }
}

std::string RedrawnBlock::frame(const std::vector<std::string>& lines, TerminalSize size) {
    std::string text = drawn_ > 0 ? "\x1b[" + std::to_string(drawn_) + "A" : "";
    const size_t width = static_cast<size_t>(std::max(size.columns - 1, 20));
    for (const std::string& line : lines) {
        text += "\r\x1b[2K" + firstColumns(line, width) + "\n";
    }
    const int count = static_cast<int>(lines.size());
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
