/*
 * Stands in for the window's parts when the program runs on a console. Log text goes to a stream,
 * made harmless to a terminal or with only its line ends folded, while message boxes become stderr
 * lines with a fixed answer.
 */
#include "cli/ConsoleWindow.h"

#include <QCoreApplication>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "platform/Console.h"
#include "report/CommandOutputs.h"

namespace kelvarin {

ConsoleLogView::ConsoleLogView(std::FILE* out) : ConsoleLogView(out, console::isTerminal(out)) {}

ConsoleLogView::~ConsoleLogView() {
    // A character the device never finished is still shown.
    const std::string rest = shown_.finish();
    std::fwrite(rest.data(), 1, rest.size(), out_);
}

int32_t ConsoleLogView::length() const {
    // Clamped before the cast: 3,221,225,472 bytes are reported as 2,147,483,647 and not as a
    // negative length.
    return static_cast<int32_t>(std::min<int64_t>(length_, std::numeric_limits<int32_t>::max()));
}

void ConsoleLogView::append(std::string_view text) {
    length_ += static_cast<int64_t>(text.size());
    const std::string shown = onTerminal_ ? shown_.show(text) : lineEnds_.fold(text);
    // Cleared so that an error number left by an earlier call is not taken for this write's.
    errno = 0;
    std::fwrite(shown.data(), 1, shown.size(), out_);
    if (out_ == stdout && std::ferror(stdout)) {
        noteStdoutFailure(errno);  // line-buffered: the failed write is the last call
    }
}

namespace {

std::string messageLines(const std::string& prompt) {
    std::string text = "kelvarin: " + LineEndFolder().fold(prompt);
    // back() is valid even for an empty prompt, since the text starts with the prefix.
    if (text.back() != '\n') {
        text += '\n';
    }
    return text;
}

}  // namespace

MessageAnswer ConsoleMessageBox::show(const std::string& prompt, MessageStyle style) {
    const bool question = style == MessageStyle::YesNoQuestionDefaultNo;
    printAndRecord(stderr, messageLines(prompt) + (question ? "kelvarin: no\n" : ""), file_);
    if (question) {
        return MessageAnswer::No;
    }
    // Only the No to a question is printed; Cancel and Ok are returned silently.
    return style == MessageStyle::OkCancelInformation ? MessageAnswer::Cancel : MessageAnswer::Ok;
}

bool answerByOption(const std::string& question, const std::string& option, bool given,
                    LogFile* file) {
    const std::string answer =
        given ? "kelvarin: yes (" + option + ")\n" : "kelvarin: no (" + option + " answers yes)\n";
    printAndRecord(stderr, messageLines(question) + answer, file);
    return given;
}

void ConsoleMainWindow::endProgram() {
    QCoreApplication::exit(0);
}

}  // namespace kelvarin
