#include "cli/ConsoleWindow.h"

#include <unistd.h>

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

ConsoleLogView::ConsoleLogView(std::FILE* out)
    : out_(out), markControls_(isatty(fileno(out)) != 0) {}

std::string visibleControls(const std::string& text) {
    std::string shown;
    shown.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\n' && c != '\t') || byte == 0x7F) {
            // U+2400 + byte, or U+2421 for DEL, in UTF-8.
            const unsigned picture = byte == 0x7F ? 0x2421 : 0x2400 + byte;
            shown += static_cast<char>(0xE0 | (picture >> 12));
            shown += static_cast<char>(0x80 | ((picture >> 6) & 0x3F));
            shown += static_cast<char>(0x80 | (picture & 0x3F));
        } else {
            shown += c;
        }
    }
    return shown;
}

void ConsoleLogView::append(std::string_view text) {
    length_ += static_cast<int32_t>(text.size());
    const std::string folded = lineEnds_.fold(text);
    const std::string shown = markControls_ ? visibleControls(folded) : folded;
    std::fwrite(shown.data(), 1, shown.size(), out_);
}

MessageAnswer ConsoleMessageBox::show(const std::string& prompt, MessageStyle style) {
    std::string text = "kelvarin: " + LineEndFolder().fold(prompt);
    if (text.back() != '\n') {
        text += '\n';
    }
    const bool question = style == MessageStyle::YesNoQuestionDefaultNo;
    if (question) {
        text += yes_ ? "kelvarin: yes (" + yesOption_ + ")\n"
                     : "kelvarin: no (" + yesOption_ + " answers yes)\n";
    }
    std::fflush(stdout);
    std::fputs(text.c_str(), stderr);
    if (question) {
        return yes_ ? MessageAnswer::Yes : MessageAnswer::No;
    }
    return style == MessageStyle::OkCancelInformation ? MessageAnswer::Cancel : MessageAnswer::Ok;
}

void ConsoleMainWindow::endProgram() {
    QCoreApplication::exit(0);
}

}  // namespace kelvarin
