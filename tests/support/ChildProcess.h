#pragma once

// What the tests' process runners share: the argument vector a child is started with, and
// how its end is read.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace kelvarin::testing {

// `program` then `args`, as execv and posix_spawn take them; the words live here, so the
// pointers stay valid as long as this object does.
class ExecArguments {
  public:
    ExecArguments(const std::string& program, const std::vector<std::string>& args);
    ExecArguments(const ExecArguments&) = delete;
    ExecArguments& operator=(const ExecArguments&) = delete;

    char* const* argv() const { return pointers_.data(); }

  private:
    std::vector<std::string> words_;
    std::vector<char*> pointers_;
};

// The status a shell shows: the exit status, or 128 + the signal that ended the child.
int shellStatus(int waitStatus);

// Reaps `pid`, waiting for it when `block`: its shell status, or nothing while it runs.
std::optional<int> reapChild(pid_t pid, bool block);

}  // namespace kelvarin::testing
