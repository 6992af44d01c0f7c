/*
 * Asks the terminal what it can do and switches stdin between line input and raw keys, once for
 * the Windows console and once for POSIX. makeInputRaw() saves the present mode before changing
 * it, and restoreInput() puts that back. inputIsRaw ties the two together: while it is set, a
 * second makeInputRaw() returns false instead of saving the raw mode as the original.
 */
#include "platform/Console.h"

#include <cstdlib>
#include <string_view>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#endif

namespace kelvarin::console {

#ifdef _WIN32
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
    // The window's edges are inclusive: Left 0 and Right 119 make 120 columns.
    return Size{info.srWindow.Right - info.srWindow.Left + 1,
                info.srWindow.Bottom - info.srWindow.Top + 1};
}

bool movesCursor(std::FILE* stream) {
    const HANDLE handle = handleOf(stream);
    DWORD mode = 0;
    if (!::GetConsoleMode(handle, &mode)) {
        return false;
    }
    // Older consoles refuse the flag, and cursor sequences would then show up as text.
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
           ::SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

bool makeInputRaw() {
    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    if (inputIsRaw || !::GetConsoleMode(input, &savedInputMode)) {
        return false;
    }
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

#else

namespace {

struct termios savedTerminal;
// A signal handler may read and write this through restoreInput(), hence the type.
volatile sig_atomic_t inputIsRaw = 0;

}  // namespace

bool isTerminal(std::FILE* stream) {
    return ::isatty(::fileno(stream)) != 0;
}

std::optional<Size> sizeOf(std::FILE* stream) {
    struct winsize size {};
    if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) != 0) {
        return std::nullopt;
    }
    // A terminal that does not know its size may report 0 by 0, which is passed on as it is.
    return Size{size.ws_col, size.ws_row};
}

bool movesCursor(std::FILE* stream) {
    const char* term = std::getenv("TERM");
    return isTerminal(stream) && term != nullptr && *term != '\0' &&
           std::string_view(term) != "dumb";
}

bool makeInputRaw() {
    if (inputIsRaw != 0 || ::tcgetattr(STDIN_FILENO, &savedTerminal) != 0) {
        return false;
    }
    struct termios raw = savedTerminal;
    // With ICRNL off Enter arrives as a carriage return, and with IXON off Ctrl-S and Ctrl-Q
    // arrive as keys.
    raw.c_iflag &=
        ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    // A read waits for at least one byte, with no timeout.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // Marked first: a signal that lands between the two still finds something to undo.
    inputIsRaw = 1;
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
        inputIsRaw = 0;
    }
    return inputIsRaw != 0;
}

void restoreInput() {
    if (inputIsRaw != 0) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
        inputIsRaw = 0;
    }
}

#endif

}  // namespace kelvarin::console
