/*
 * Forks and execs a program on two given descriptors, sends its stderr to a temporary file, and
 * polls for its end. The exit status is kept once collected, and each later call relies on it: a
 * stored status means the pid is no longer ours to signal or wait for. Destruction kills and reaps
 * what still runs, then removes the stderr file.
 */
#include "StartedProgram.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "ChildProcess.h"
#include "RunProgram.h"

namespace kelvarin::testing {

namespace {

using namespace std::chrono_literals;

constexpr auto kReapPollInterval = 5ms;

}  // namespace

StartedProgram::StartedProgram(const std::string& program, const std::vector<std::string>& args,
                               int stdinFd, int stdoutFd) {
    // With stdoutFd 0, the first dup2 in the child would overwrite it before the second could copy
    // it.
    if (stdinFd <= STDERR_FILENO || stdoutFd <= STDERR_FILENO) {
        throw std::invalid_argument("StartedProgram needs descriptors above 2");
    }
    errPath_ = "/tmp/kelvarin-started-err-XXXXXX";
    const int errFd = mkostemp(errPath_.data(), O_CLOEXEC);
    if (errFd < 0) {
        throw std::runtime_error(std::string("mkostemp: ") + std::strerror(errno));
    }
    const ExecArguments argv(program, args);

    // The child runs only async-signal-safe calls: the test process may have threads.
    pid_ = fork();
    if (pid_ == 0) {
        // A blocked mask and ignored signals both survive execv, so the child clears them itself.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber) {
            signal(signalNumber, SIG_DFL);
        }
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        // dup2 leaves close-on-exec off in the copy, so descriptors 0 to 2 stay open across execv.
        dup2(stdinFd, STDIN_FILENO);
        dup2(stdoutFd, STDOUT_FILENO);
        dup2(errFd, STDERR_FILENO);
        execv(program.c_str(), argv.argv());
        // _exit skips the exit handlers and stdio buffers copied from the test process.
        _exit(127);
    }
    // Saved first, as close and unlink may change errno.
    const int forkError = errno;
    ::close(errFd);
    if (pid_ < 0) {
        ::unlink(errPath_.c_str());
        throw std::runtime_error(std::string("fork: ") + std::strerror(forkError));
    }
}

StartedProgram::~StartedProgram() {
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        reap(true);
    }
    ::unlink(errPath_.c_str());
}

void StartedProgram::sendSignal(int signalNumber) {
    if (pid_ > 0 && !status_) {
        ::kill(pid_, signalNumber);
    }
}

bool StartedProgram::running() {
    return !reap(false);
}

std::optional<int> StartedProgram::waitForExit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // reap runs before the clock is read, so a zero limit still checks once.
    while (!reap(false) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kReapPollInterval);
    }
    return status_;
}

std::string StartedProgram::errText() const {
    return readWholeFile(errPath_);
}

bool StartedProgram::reap(bool block) {
    if (status_ || pid_ <= 0) {
        return status_.has_value();
    }
    status_ = reapChild(pid_, block);
    return status_.has_value();
}

}  // namespace kelvarin::testing
