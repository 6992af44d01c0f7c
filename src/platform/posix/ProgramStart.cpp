#include "platform/ProgramStart.h"

#include <cstdlib>

namespace kelvarin::program_start {

// The bytes as given: a path need not be UTF-8 here, and is passed on as it is.
Arguments::Arguments(int argc, char** argv) : words_(argv, argv + argc) {
    for (std::string& word : words_) {
        pointers_.push_back(word.data());
    }
    pointers_.push_back(nullptr);
}

// Streams are bytes already, and the shell reports a signal's end itself.
void prepareStreamsAndConsole() {}

// A terminal belongs to whoever started the program.
void hideConsoleOfItsOwn() {}

bool hasDisplay() {
    return std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr;
}

}  // namespace kelvarin::program_start
