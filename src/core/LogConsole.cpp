#include "core/LogConsole.h"

namespace kelvarin {

void LogConsole::LogPrint(std::string_view text) {
    lastLine_ = text;
    std::string line(text);
    line += "\r\n";
    appendAndPlaceCaret(line, 1);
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
