#pragma once

// Runs a simulator process (`kelvarin simulate ...`) for end-to-end tests: waits for its
// "PTY <path>" line, captures its stderr, and never leaves it running.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace kelvarin::test {

struct SimExit {
    bool exited = false;  // false: still running when the time-out passed
    int status = -1;      // exit status, or 128 + the signal number if a signal ended it
    std::string stderrText;
};

class SimProcess {
  public:
    static constexpr std::chrono::milliseconds kStartTimeout{5000};

    // Spawns executable with args (args[0] is the first argument, not the program name) and
    // reads its first line. Throws std::runtime_error, with the process's stderr, if it does
    // not print "PTY <path>" within startTimeout.
    SimProcess(const std::string& executable, const std::vector<std::string>& args,
               std::chrono::milliseconds startTimeout = kStartTimeout);
    // Kills the process if it still runs.
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    const std::string& ptyPath() const { return ptyPath_; }
    pid_t pid() const { return pid_; }

    void sendSignal(int signalNumber);
    SimExit waitForExit(std::chrono::milliseconds timeout);
    std::string stderrText() const;

  private:
    void spawn(const std::string& executable, const std::vector<std::string>& args);
    std::string readFirstLine(std::chrono::milliseconds timeout);
    bool reap(bool block);
    void cleanUp();

    pid_t pid_ = -1;
    bool reaped_ = false;
    int exitStatus_ = -1;
    int stdoutFd_ = -1;
    std::string stderrPath_;
    std::string ptyPath_;
};

}  // namespace kelvarin::test
