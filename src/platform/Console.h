#pragma once

#include <cstdio>
#include <optional>

// The terminal around the command line, POSIX or a Windows console.
namespace kelvarin::console {

// A terminal (or console), not a file, a pipe or the null device.
bool isTerminal(std::FILE* stream);

struct Size {
    int columns = 0;
    int rows = 0;
};
// Nothing when `stream` is no terminal or will not say.
std::optional<Size> sizeOf(std::FILE* stream);

// Whether escape sequences that move the cursor work on `stream`: a terminal other than
// TERM=dumb, or a Windows console that takes virtual-terminal sequences (switched on here).
bool movesCursor(std::FILE* stream);

// Keys reach the program as they are typed, Ctrl-C and Ctrl-] included, without echo; output
// keeps its line handling. False when stdin is no terminal or refuses.
bool makeInputRaw();
// Puts stdin back as makeInputRaw() found it; nothing when it did not change it. On POSIX it is
// async-signal-safe, for a signal handler on the way out.
void restoreInput();

}  // namespace kelvarin::console
