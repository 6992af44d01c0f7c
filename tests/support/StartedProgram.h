#pragma once

// A program started on descriptors the test chose (a pseudo-terminal, a pipe), for tests that
// act on it while it runs: signals, closing its input or output. Never left running.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace kelvarin::testing {

class StartedProgram {
  public:
    // Starts `program args...` with stdinFd and stdoutFd as its stdin and stdout (both above 2);
    // its stderr goes to a file read by errText(). Signal dispositions and the signal mask are
    // the defaults, whatever the test process has, and it dumps no core. The caller's other
    // descriptors should be close-on-exec, or the program holds them open too.
    StartedProgram(const std::string& program, const std::vector<std::string>& args, int stdinFd,
                   int stdoutFd);
    // Kills the program if it still runs.
    ~StartedProgram();
    StartedProgram(const StartedProgram&) = delete;
    StartedProgram& operator=(const StartedProgram&) = delete;

    void sendSignal(int signalNumber);
    bool running();
    // The exit status, or 128 + the signal number if a signal ended it; nothing if it still
    // runs when `limit` passes.
    std::optional<int> waitForExit(std::chrono::milliseconds limit);
    std::string errText() const;

  private:
    bool reap(bool block);

    pid_t pid_ = -1;
    std::optional<int> status_;
    std::string errPath_;
};

}  // namespace kelvarin::testing
