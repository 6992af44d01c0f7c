#pragma once

#include <memory>
#include <string>
#include <variant>

#include "platform/Error.h"

namespace kelvarin {

// The process that holds a board, as its lock file tells it.
struct BoardHolder {
    long pid = 0;         // 0: unknown (the holder has not written its name yet)
    std::string program;  // its command line in short: "kelvarin station fw.hex"
};

// "process 4711 (kelvarin station fw.hex)"
std::string holderWords(const BoardHolder& holder);

// Set by a supervisor in its workers' environment to its own pid (decimal): the worker's board
// is held by its supervisor, and the worker's stdin carries the supervisor's messages.
inline constexpr const char* kSupervisorVariable = "KELVARIN_SUPERVISOR";

// A board taken for this process, across the names of its device (a by-id link and its tty are
// one) and across processes. Taking it again in the same process succeeds and shares it; the
// ownership ends when the last BoardLock of it goes, or with the process.
class BoardLock {
  public:
    // A name that leads to no device takes nothing and succeeds: opening the port will say why.
    // So does a worker whose supervisor (kSupervisorVariable, its parent) holds the board.
    static std::variant<BoardLock, BoardHolder> take(const std::string& port);

    BoardLock(BoardLock&&) noexcept;
    BoardLock& operator=(BoardLock&&) noexcept;
    ~BoardLock();

    // Whether this process holds a lock file for it (not when nothing was to be taken, or the
    // supervisor holds it).
    bool holdsFile() const { return held_ != nullptr; }

  private:
    struct Held;
    explicit BoardLock(std::shared_ptr<Held> held);
    std::shared_ptr<Held> held_;
};

// The board of `port` taken for an opening of it; else the opening's failure, kOpenHeldByAnother
// with the port and its holder in words.
std::variant<BoardLock, PlatformError> takeBoardForOpening(const std::string& port);

}  // namespace kelvarin
