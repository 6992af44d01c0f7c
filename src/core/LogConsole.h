#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Window.h"

namespace kelvarin {

// Every report of the core goes through here: the window shows it, the
// command line prints it.
class LogConsole {
  public:
    LogConsole(LogView& view, int32_t& logCaret) : view_(view), logCaret_(logCaret) {}

    // A whole line, ended by CR LF.
    void LogPrint(std::string_view text);
    // Text added to the current line.
    void LogPrintCont(std::string_view text);
    // Received text; the caret lands after it, so typing continues there.
    void LogPrintContSer(std::string_view text);
    // The text of the latest LogPrint, which says why when an operation stops.
    const std::string& lastLine() const { return lastLine_; }

    // The lines of an attempt that may come to nothing (a greeting repeated until the
    // device answers): LogPrint keeps them back until they are released, in order, or
    // dropped. Only whole lines are held.
    void holdLines() { holding_ = true; }
    void releaseLines();
    void dropLines();

  private:
    void appendAndPlaceCaret(std::string_view text, int32_t caretBeforeEnd);

    LogView& view_;
    int32_t& logCaret_;
    std::string lastLine_;
    bool holding_ = false;
    std::vector<std::string> held_;
};

}  // namespace kelvarin
