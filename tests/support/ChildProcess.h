#pragma once

// The one way the tests and benchmarks run a program: on pipes it makes or on descriptors the
// test chose, with its stderr (and its stdout, when piped) captured, and never left running.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kelvarin::testing {

struct ProcessEnd {
    bool finished = false;  // false: still running when the limit passed, or killed
    int status = -1;        // exit status, or 128 + the signal that ended it
    std::string out, err;   // out: only when its stdout was the runner's pipe
    double seconds = 0;     // from the start to its end, or to when this was taken
    double cpuSeconds = 0;  // user and system time it used, once it has ended
};

// Braced defaults: a designated initializer may leave out any member without a warning.
struct ChildSetup {
    std::string workdir{};  // empty: the test's own
    std::string input{};    // written to its stdin pipe, which then closes
    // Descriptors above 2 the test chose, in place of the stdin and stdout pipes. The test's
    // other descriptors should be close-on-exec, or the program holds them open too.
    int stdinFd = -1;
    int stdoutFd = -1;
};

class ChildProcess {
  public:
    // Starts `program args...` with the signal dispositions and mask at their defaults, whatever
    // the test process has, and no core dumps. Throws std::system_error when it cannot.
    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 const ChildSetup& setup = {});
    // Kills it if it still runs.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    void sendSignal(int signalNumber);
    ProcessEnd waitForExit(std::chrono::milliseconds limit);
    // SIGKILL unless it has ended already; `finished` says which.
    ProcessEnd kill();

    // Whether its stdout holds `text`; returns early when its stdout closes.
    bool waitForOutput(std::string_view text, std::chrono::milliseconds limit);
    bool outputClosed() const;
    std::string out() const;
    std::string err() const;

  private:
    void start(const std::string& program, const std::vector<std::string>& args,
               const ChildSetup& setup);
    bool reap(bool block);
    ProcessEnd end();
    void drainLoop();
    void stop();

    pid_t pid_ = -1;
    std::optional<int> status_;
    double cpuSeconds_ = 0;
    std::chrono::steady_clock::time_point started_, ended_;

    // While the drain thread runs only it closes these, under mutex_: its poll sees no stale one.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int inFd_ = -1, outFd_ = -1, errFd_ = -1, wakeFd_ = -1;
    std::string input_;
    size_t written_ = 0;
    std::string out_, err_;

    // Closing it wakes the drain thread to end.
    int wakeWriter_ = -1;
    std::thread drain_;
};

}  // namespace kelvarin::testing
