#pragma once

#include <string>
#include <vector>

// What the program does before anything else, and what that differs in between systems.
namespace kelvarin::program_start {

// The program's arguments as UTF-8, as the rest of the program reads text: on Windows the
// narrow ones are in the ANSI code page, where "C:\Users\Zoë\fw ü.hex" may not survive.
class Arguments {
  public:
    Arguments(int argc, char** argv);
    Arguments(const Arguments&) = delete;
    Arguments& operator=(const Arguments&) = delete;

    int count() const { return static_cast<int>(words_.size()); }
    char** values() { return pointers_.data(); }

  private:
    std::vector<std::string> words_;
    std::vector<char*> pointers_;  // into words_, then a null
};

// The streams pass bytes as they are (no CR added before LF, no Ctrl-Z ending the input), so
// that JSON lines, logs and the monitor's bytes are the same everywhere; and a command that
// does not handle Ctrl-C or Ctrl-Break ends with 130 or 143, as SIGINT and SIGTERM end one.
void prepareStreamsAndConsole();

// Before the window opens: a console that was made for this program alone (started from a
// desktop, not from a shell) goes; one shared with a shell stays.
void hideConsoleOfItsOwn();

// Whether a window can open here.
bool hasDisplay();

}  // namespace kelvarin::program_start
