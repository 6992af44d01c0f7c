#include "cli/ConsoleWindow.h"

#include <QCoreApplication>

namespace kelvarin {

std::string LineEndFolder::fold(std::string_view text) {
    std::string folded;
    folded.reserve(text.size());
    for (const char c : text) {
        const bool swallow = pendingCarriageReturn_ && c == '\n';
        pendingCarriageReturn_ = c == '\r';
        if (!swallow) {
            folded += c == '\r' ? '\n' : c;
        }
    }
    return folded;
}

void ConsoleLogView::append(std::string_view text) {
    length_ += static_cast<int32_t>(text.size());
    const std::string shown = lineEnds_.fold(text);
    std::fwrite(shown.data(), 1, shown.size(), out_);
    const size_t lastBreak = shown.rfind('\n');
    currentLine_ =
        lastBreak == std::string::npos ? currentLine_ + shown : shown.substr(lastBreak + 1);
}

void ConsoleMessageBox::show(const std::string& prompt, MessageStyle) {
    std::string text = "kelvarin: " + LineEndFolder().fold(prompt);
    if (text.back() != '\n') {
        text += '\n';
    }
    std::fflush(stdout);
    std::fputs(text.c_str(), stderr);
}

void ConsoleMainWindow::endProgram() {
    QCoreApplication::exit(0);
}

}  // namespace kelvarin
