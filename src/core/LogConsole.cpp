/*
 * Passes log text to the view and moves the caret along with it; while holding is on, whole lines
 * wait in a list instead.
 */
#include "core/LogConsole.h"

namespace kelvarin {

void LogConsole::LogPrint(std::string_view text) {
    if (holding_) {
        held_.emplace_back(text);
        return;
    }
    lastLine_ = text;
    std::string line(text);
    line += "\r\n";
    appendAndPlaceCaret(line, 1);
}

void LogConsole::releaseLines() {
    holding_ = false;
    std::vector<std::string> lines;
    // Taken out of held_ after holding ends, so LogPrint shows each line and does not put it back
    // in the list.
    lines.swap(held_);
    for (const std::string& line : lines) {
        LogPrint(line);
    }
}

void LogConsole::dropLines() {
    holding_ = false;
    held_.clear();
}

void LogConsole::LogPrintCont(std::string_view text) {
    appendAndPlaceCaret(text, 1);
}

void LogConsole::LogPrintContSer(std::string_view text) {
    appendAndPlaceCaret(text, 0);
}

void LogConsole::appendAndPlaceCaret(std::string_view text, int32_t caretBeforeEnd) {
    view_.append(text);
    logCaret_ = view_.length() - caretBeforeEnd;
    view_.setSelStart(logCaret_);
    view_.refresh();
}

}  // namespace kelvarin
