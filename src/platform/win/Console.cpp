/*
 * Reads and changes the modes of the console behind a C stream, by way of the stream's system
 * handle. Raw input is kept as state of the process: makeInputRaw() saves the mode it finds, and
 * restoreInput() puts it back, doing nothing if input is not raw.
 */
#include "platform/Console.h"

#include <io.h>
#include <windows.h>

namespace kelvarin::console {

namespace {

HANDLE handleOf(std::FILE* stream) {
    return reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
}

DWORD savedInputMode = 0;
bool inputIsRaw = false;

}  // namespace

// _isatty() also says yes for NUL: only a console has a console mode.
bool isTerminal(std::FILE* stream) {
    DWORD mode = 0;
    return ::GetConsoleMode(handleOf(stream), &mode) != 0;
}

std::optional<Size> sizeOf(std::FILE* stream) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(handleOf(stream), &info)) {
        return std::nullopt;
    }
    // Both edges belong to the window: Left 0 and Right 79 make 80 columns.
    return Size{info.srWindow.Right - info.srWindow.Left + 1,
                info.srWindow.Bottom - info.srWindow.Top + 1};
}

bool movesCursor(std::FILE* stream) {
    const HANDLE handle = handleOf(stream);
    DWORD mode = 0;
    if (!::GetConsoleMode(handle, &mode)) {
        return false;
    }
    // Turned on where it is off, and left on; a console that refuses the mode gives false.
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
           ::SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

bool makeInputRaw() {
    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    // The flag is tested first: a second call would otherwise save the raw mode over the original
    // one.
    if (inputIsRaw || !::GetConsoleMode(input, &savedInputMode)) {
        return false;
    }
    // Without processed input, Ctrl-C arrives as a character to read, not as a console event.
    const DWORD raw = savedInputMode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                                                           ENABLE_PROCESSED_INPUT);
    inputIsRaw = ::SetConsoleMode(input, raw) != 0;
    return inputIsRaw;
}

void restoreInput() {
    if (inputIsRaw) {
        ::SetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), savedInputMode);
        inputIsRaw = false;
    }
}

}  // namespace kelvarin::console
