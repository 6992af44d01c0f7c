/*
 * Appends text to the log view and formats numbers and bytes as uppercase hexadecimal.
 */
#include "app/LogConsole.h"

namespace kelvarin {

void LogConsole::LogPrint(std::string_view The_Data) {
    std::string line(The_Data);
    line += "\r\n";
    appendAndPlaceCaret(line, 1);
}

void LogConsole::LogPrintCont(std::string_view The_Data) {
    appendAndPlaceCaret(The_Data, 1);
}

void LogConsole::LogPrintContSer(std::string_view The_Data) {
    appendAndPlaceCaret(The_Data, 0);
}

// The caret is counted back from the length after the append, so the append has to come first.
void LogConsole::appendAndPlaceCaret(std::string_view text, int32_t caretBeforeEnd) {
    view_.append(text);
    logCaret_ = view_.length() - caretBeforeEnd;
    view_.setSelStart(logCaret_);
    view_.refresh();
}

// `length` is a minimum width: 0x1A with length 4 gives "001A", and longer values are not cut. The
// do-while makes zero yield one digit.
std::string HexString(int64_t ThisNumber, int length) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string digits;
    uint64_t value = static_cast<uint64_t>(ThisNumber);
    do {
        digits.insert(digits.begin(), kDigits[value % 16]);
        value /= 16;
    } while (value != 0);
    if (static_cast<int>(digits.size()) < length) {
        digits.insert(0, static_cast<size_t>(length) - digits.size(), '0');
    }
    return digits;
}

std::string HexDump(std::string_view bytes) {
    std::string dump;
    dump.reserve(bytes.size() * 2);
    // Taken as unsigned, since a sign-extended 0xFF would print as sixteen digits.
    for (unsigned char byte : bytes) {
        dump += HexString(byte, 2);
    }
    return dump;
}

}  // namespace kelvarin
