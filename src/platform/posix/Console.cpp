/*
 * Asks about the terminal behind a stream and switches standard input to raw mode and back. The
 * settings found before the switch are kept in savedTerminal, which holds something to restore
 * only while inputIsRaw is set.
 */
#include "platform/Console.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string_view>

namespace kelvarin::console {

namespace {

struct termios savedTerminal;
// Of a type that a signal handler may read and write.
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
    return Size{size.ws_col, size.ws_row};
}

bool movesCursor(std::FILE* stream) {
    const char* term = std::getenv("TERM");
    return isTerminal(stream) && term != nullptr && *term != '\0' &&
           std::string_view(term) != "dumb";
}

bool makeInputRaw() {
    // A second call while raw is refused; otherwise it would save the raw settings over the
    // original ones.
    if (inputIsRaw != 0 || ::tcgetattr(STDIN_FILENO, &savedTerminal) != 0) {
        return false;
    }
    struct termios raw = savedTerminal;
    raw.c_iflag &=
        ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    // With ISIG off, Ctrl-C arrives as a byte and raises no signal; without ICANON, input comes
    // before Enter is pressed.
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    // A read blocks until at least one byte is there, with no time limit.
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
        // Cleared only after the settings are back, so that a signal landing in between restores
        // them again, which does no harm.
        inputIsRaw = 0;
    }
}

}  // namespace kelvarin::console
