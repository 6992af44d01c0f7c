/*
 * Keeps two processes from using one board at once, by an exclusive lock on a file named after the
 * device. take() resolves the port to a device key, shares a lock this process already has, and
 * otherwise tries the file; on refusal the text in the file tells who holds it. A BoardLock with a
 * null held_ also counts as success: nothing was locked, but the caller may go on to open the
 * port. takeBoardForOpening() turns a holder into an opening error.
 */
#include "platform/BoardLock.h"

#include <charconv>
#include <map>
#include <mutex>

#include "platform/BoardLockFiles.h"
#include "platform/SerialControl.h"

namespace kelvarin {

namespace files = board_lock_files;

// Owns one locked file and unlocks it on destruction; a copy would unlock the same handle twice.
struct BoardLock::Held {
    explicit Held(files::Handle locked) : handle(locked) {}
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() { files::unlock(handle); }
    files::Handle handle;
};

namespace {

constexpr size_t kLongestProgramText = 80;

// The boards this process holds, by device: a second taking shares the first.
std::mutex heldLock;
// Weak entries do not keep a lock alive: once the last BoardLock goes, its entry expires and the
// next take() locks the file anew. Use the map only with heldLock held.
std::map<std::string, std::weak_ptr<void>>& heldBoards() {
    static std::map<std::string, std::weak_ptr<void>> boards;
    return boards;
}

// The whole text must be a positive number: "4711" is accepted; "4711x", "0" and an empty text are
// not.
std::optional<long> parsedNumber(std::string_view text) {
    long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value <= 0) {
        return std::nullopt;
    }
    return value;
}

std::string baseName(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// One line of printable text: the file is read by another process and shown to people.
std::string printable(std::string text) {
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            c = '?';
        }
    }
    return text;
}

std::string programText() {
    const std::vector<std::string> arguments = files::commandLine();
    if (arguments.empty()) {
        return "kelvarin";
    }
    std::string text = baseName(arguments.front());
    // Arguments are added until the text reaches 80 bytes; the cut below then leaves at most 83
    // with the dots, the length holderOf() accepts.
    for (size_t i = 1; i < arguments.size() && text.size() < kLongestProgramText; ++i) {
        text += ' ' + baseName(arguments[i]);
    }
    if (text.size() > kLongestProgramText) {
        text = text.substr(0, kLongestProgramText) + "...";
    }
    return printable(text);
}

BoardHolder holderOf(const std::string& text) {
    const size_t newline = text.find('\n');
    BoardHolder holder;
    holder.pid = parsedNumber(text.substr(0, newline)).value_or(0);
    if (holder.pid != 0 && newline != std::string::npos) {
        std::string rest = text.substr(newline + 1);
        if (!rest.empty() && rest.back() == '\n') {
            rest.pop_back();
        }
        holder.program = printable(rest.substr(0, kLongestProgramText + 3));
    }
    return holder;
}

// A worker whose supervisor holds its board uses it under the supervisor's lock.
bool heldByOurSupervisor(const BoardHolder& holder) {
    const std::optional<std::string> supervisor = files::environmentValue(kSupervisorVariable);
    if (!supervisor || holder.pid == 0) {
        return false;
    }
    const std::optional<long> pid = parsedNumber(*supervisor);
    // The parent check matters because a grandchild can inherit the variable too, yet its parent
    // is another process. An unreadable pid equals no holder, so *pid is read only when set.
    return pid == holder.pid && files::isParent(*pid);
}

}  // namespace

std::string holderWords(const BoardHolder& holder) {
    if (holder.pid == 0) {
        return "another process";
    }
    std::string words = "process " + std::to_string(holder.pid);
    if (!holder.program.empty()) {
        words += " (" + holder.program + ")";
    }
    return words;
}

BoardLock::BoardLock(std::shared_ptr<Held> held) : held_(std::move(held)) {}
BoardLock::BoardLock(BoardLock&&) noexcept = default;
BoardLock& BoardLock::operator=(BoardLock&&) noexcept = default;
BoardLock::~BoardLock() = default;

std::variant<BoardLock, BoardHolder> BoardLock::take(const std::string& port) {
    const std::optional<std::string> key = files::deviceKey(port);
    if (!key) {
        return BoardLock(nullptr);
    }
    // Held from lookup to insertion, so two threads cannot both miss the entry and both go for the
    // file.
    const std::lock_guard guard(heldLock);
    auto& boards = heldBoards();
    if (auto shared = std::static_pointer_cast<Held>(boards[*key].lock())) {
        return BoardLock(std::move(shared));
    }
    files::Attempt attempt = files::lockExclusive(*key);
    if (attempt.handle) {
        // Owned before the text is written: if building or writing it throws, the file is still
        // unlocked.
        auto held = std::make_shared<Held>(*attempt.handle);
        files::writeHolder(*attempt.handle,
                           std::to_string(files::processId()) + '\n' + programText() + '\n');
        boards[*key] = held;
        return BoardLock(std::move(held));
    }
    if (!attempt.heldElsewhere) {
        // No lock file could be made here (a read-only folder): the port's own opening decides.
        return BoardLock(nullptr);
    }
    BoardHolder holder = holderOf(attempt.holderText);
    if (heldByOurSupervisor(holder)) {
        return BoardLock(nullptr);
    }
    return holder;
}

std::variant<BoardLock, PlatformError> takeBoardForOpening(const std::string& port) {
    std::variant<BoardLock, BoardHolder> taken = BoardLock::take(port);
    if (const auto* holder = std::get_if<BoardHolder>(&taken)) {
        return PlatformError{kOpenHeldByAnother, port + ": held by " + holderWords(*holder)};
    }
    return std::move(std::get<BoardLock>(taken));
}

}  // namespace kelvarin
