#pragma once
// STAND-IN until the lead's board lock is merged from main: same API, minimal POSIX body.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <variant>

namespace kelvarin {

struct BoardHolder {
    long pid = 0;
    std::string program;
};

inline std::string holderWords(const BoardHolder& holder) {
    return "process " + std::to_string(holder.pid) + " (" + holder.program + ")";
}

inline constexpr const char* kSupervisorVariable = "KELVARIN_SUPERVISOR";

class BoardLock {
  public:
    static std::variant<BoardLock, BoardHolder> take(const std::string& port) {
        std::error_code error;
        const std::filesystem::path device = std::filesystem::canonical(port, error);
        if (error) {
            return BoardLock{};
        }
        const char* supervisor = std::getenv(kSupervisorVariable);
        if (supervisor != nullptr && *supervisor != '\0') {
            return BoardLock{};
        }
        std::string name = device.string();
        for (char& c : name) {
            c = c == '/' ? '_' : c;
        }
        const std::string file = "/tmp/kelvarin-board" + name + ".lock";
        auto& held = heldHere();
        if (auto found = held.find(file); found != held.end()) {
            if (auto shared = found->second.lock()) {
                return BoardLock{shared};
            }
        }
        const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) {
            return BoardLock{};
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            BoardHolder holder;
            std::ifstream in(file);
            in >> holder.pid;
            std::getline(in >> std::ws, holder.program);
            return holder;
        }
        const std::string me = std::to_string(::getpid()) + " kelvarin\n";
        [[maybe_unused]] const int cut = ::ftruncate(fd, 0);
        [[maybe_unused]] const ssize_t written = ::pwrite(fd, me.data(), me.size(), 0);
        auto shared = std::shared_ptr<int>(new int(fd), [](int* f) {
            ::close(*f);
            delete f;
        });
        held[file] = shared;
        return BoardLock{shared};
    }
    BoardLock() = default;

  private:
    explicit BoardLock(std::shared_ptr<int> fd) : fd_(std::move(fd)) {}
    static std::map<std::string, std::weak_ptr<int>>& heldHere() {
        static std::map<std::string, std::weak_ptr<int>> held;
        return held;
    }
    std::shared_ptr<int> fd_;
};

}  // namespace kelvarin
