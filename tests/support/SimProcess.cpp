#include "SimProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "ChildProcess.h"

extern char** environ;

namespace kelvarin::test {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::string_view kPtyPrefix = "PTY ";
constexpr auto kReapPollInterval = 2ms;
constexpr std::size_t kMaxFirstLine = 4096;

std::runtime_error systemFailure(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

int remainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

SimProcess::SimProcess(const std::string& executable, const std::vector<std::string>& args,
                       std::chrono::milliseconds startTimeout) {
    try {
        spawn(executable, args);
        const std::string line = readFirstLine(startTimeout);
        if (!line.starts_with(kPtyPrefix) || line.size() == kPtyPrefix.size()) {
            throw std::runtime_error("simulator's first line is not \"PTY <path>\": \"" + line +
                                     "\"");
        }
        ptyPath_ = line.substr(kPtyPrefix.size());
    } catch (const std::runtime_error& failure) {
        const std::string message = std::string(failure.what()) + "; stderr: " + stderrText();
        cleanUp();
        throw std::runtime_error(message);
    }
}

SimProcess::~SimProcess() {
    cleanUp();
}

void SimProcess::spawn(const std::string& executable, const std::vector<std::string>& args) {
    char pattern[] = "/tmp/simprocess-stderr-XXXXXX";
    const int stderrFd = mkstemp(pattern);
    if (stderrFd < 0) {
        throw systemFailure("mkstemp");
    }
    stderrPath_ = pattern;
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        ::close(stderrFd);
        throw systemFailure("pipe");
    }
    fcntl(pipeFds[0], F_SETFD, FD_CLOEXEC);
    stdoutFd_ = pipeFds[0];

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, stderrFd, STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
    posix_spawn_file_actions_addclose(&actions, stderrFd);

    const testing::ExecArguments argv(executable, args);
    const int error =
        posix_spawn(&pid_, executable.c_str(), &actions, nullptr, argv.argv(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    ::close(stderrFd);
    if (error != 0) {
        pid_ = -1;
        errno = error;
        throw systemFailure("cannot start " + executable);
    }
}

std::string SimProcess::readFirstLine(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    std::string line;
    for (;;) {
        pollfd entry{stdoutFd_, POLLIN, 0};
        const int ready = poll(&entry, 1, remainingMs(deadline));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            throw std::runtime_error("no \"PTY <path>\" line from the simulator within " +
                                     std::to_string(timeout.count()) + " ms");
        }
        char byte = 0;
        const ssize_t count = ::read(stdoutFd_, &byte, 1);
        if (count <= 0) {
            throw std::runtime_error("simulator closed its stdout before a \"PTY <path>\" line");
        }
        if (byte == '\n') {
            return line;
        }
        if (line.size() == kMaxFirstLine) {
            throw std::runtime_error("simulator's first line is too long");
        }
        line += byte;
    }
}

void SimProcess::sendSignal(int signalNumber) {
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, signalNumber);
    }
}

SimExit SimProcess::waitForExit(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!reap(false) && Clock::now() < deadline) {
        std::this_thread::sleep_for(kReapPollInterval);
    }
    return SimExit{reaped_, exitStatus_, stderrText()};
}

std::string SimProcess::stderrText() const {
    if (stderrPath_.empty()) {
        return {};
    }
    std::ifstream file(stderrPath_, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

bool SimProcess::reap(bool block) {
    if (reaped_ || pid_ <= 0) {
        return reaped_;
    }
    const std::optional<int> status = testing::reapChild(pid_, block);
    if (!status) {
        return false;
    }
    reaped_ = true;
    exitStatus_ = *status;
    return true;
}

void SimProcess::cleanUp() {
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        reap(true);
    }
    if (stdoutFd_ >= 0) {
        ::close(stdoutFd_);
        stdoutFd_ = -1;
    }
    if (!stderrPath_.empty()) {
        ::unlink(stderrPath_.c_str());
        stderrPath_.clear();
    }
}

}  // namespace kelvarin::test
