/*
 * Runs a program as a child process, feeds its standard input, collects what it writes and reports
 * how it ended. start() makes the pipes, forks and starts a drain thread, which moves the bytes;
 * mutex_ guards the buffers and descriptors it shares with the reading methods. The child's status
 * and end time are set by reap() without that lock, so waiting, signalling and killing belong to
 * one thread at a time. stop() kills the child, wakes and joins the drain thread, and only then
 * closes the descriptors that thread uses.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace kelvarin::testing {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kReapPollInterval = 2ms;

// `program` then `args`, as execv takes them: built before the fork, since the child may only
// make async-signal-safe calls (the test process may have threads).
class ExecArguments {
  public:
    ExecArguments(const std::string& program, const std::vector<std::string>& args)
        : words_{program} {
        words_.insert(words_.end(), args.begin(), args.end());
        // Pointers are taken once words_ is complete, since a growing vector would move the
        // strings they point into. The final null pointer marks the end for execv.
        for (std::string& word : words_) {
            pointers_.push_back(word.data());
        }
        pointers_.push_back(nullptr);
    }

    char* const* argv() const { return pointers_.data(); }

  private:
    std::vector<std::string> words_;
    std::vector<char*> pointers_;
};

void closeFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// Both ends close on exec, so children started meanwhile by other threads do not hold them.
void openPipe(int& readEnd, int& writeEnd) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe");
    }
    readEnd = fds[0];
    writeEnd = fds[1];
}

// Appends what `fd` holds now to `text`; false once every writer has closed it.
bool readAvailable(int fd, std::string& text) {
    char chunk[4096];
    for (;;) {
        const ssize_t count = ::read(fd, chunk, sizeof chunk);
        if (count > 0) {
            text.append(chunk, static_cast<size_t>(count));
        } else if (count < 0 && errno == EINTR) {
            continue;
        } else {
            // EAGAIN means that the pipe is empty but still has a writer. A count of 0 is the end,
            // and other errors are treated as the end too. The descriptor must be non-blocking, or
            // the loop would wait here.
            return count < 0 && errno == EAGAIN;
        }
    }
}

[[noreturn]] void execInChild(const char* program, char* const* argv, const char* workdir, int in,
                              int out, int err) {
    // A blocked signal mask and ignored signals survive exec, so both are reset for the program to
    // start with the defaults.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber) {
        signal(signalNumber, SIG_DFL);
    }
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    // The copies made by dup2 do not close on exec, while the pipe descriptors they come from do.
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    if (workdir[0] == '\0' || chdir(workdir) == 0) {
        execv(program, argv);
    }
    // _exit skips the exit handlers and stream buffers copied from the test process. A failed
    // chdir or execv thus shows up as exit status 127.
    _exit(127);
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const ChildSetup& setup) {
    // The destructor does not run when a constructor throws, so whatever start() had already made
    // is released here.
    try {
        start(program, args, setup);
    } catch (...) {
        stop();
        throw;
    }
}

ChildProcess::~ChildProcess() {
    stop();
}

void ChildProcess::start(const std::string& program, const std::vector<std::string>& args,
                         const ChildSetup& setup) {
    // The child fills 0, 1 and 2 in turn. An output descriptor of 0, for example, would be
    // overwritten by the input before it was copied to 1.
    for (const int fd : {setup.stdinFd, setup.stdoutFd}) {
        if (fd >= 0 && fd <= STDERR_FILENO) {
            throw std::invalid_argument("ChildProcess takes descriptors above 2");
        }
    }
    const ExecArguments argv(program, args);
    input_ = setup.input;
    // Ours are members at once, so stop() closes them should a step throw; these close here.
    int childIn = setup.stdinFd, childOut = setup.stdoutFd, childErr = -1;
    int madeIn = -1, madeOut = -1, execRead = -1, execWrite = -1;
    const auto closeLocal = [&] {
        for (int* fd : {&madeIn, &madeOut, &childErr, &execRead, &execWrite}) {
            closeFd(*fd);
        }
    };
    try {
        openPipe(wakeFd_, wakeWriter_);
        openPipe(errFd_, childErr);
        if (childIn < 0) {
            openPipe(madeIn, inFd_);
            childIn = madeIn;
        }
        if (childOut < 0) {
            openPipe(outFd_, madeOut);
            childOut = madeOut;
        }
        // Its end comes when the child has exec'd or exited: a signal sent from then on meets
        // the dispositions the child was given, not the test's.
        openPipe(execRead, execWrite);
    } catch (...) {
        closeLocal();
        throw;
    }
    // Ours do not block: one thread serves them all.
    for (const int fd : {inFd_, outFd_, errFd_}) {
        if (fd >= 0) {
            fcntl(fd, F_SETFL, O_NONBLOCK);
        }
    }

    started_ = Clock::now();
    pid_ = fork();
    if (pid_ == 0) {
        execInChild(program.c_str(), argv.argv(), setup.workdir.c_str(), childIn, childOut,
                    childErr);
    }
    // Saved at once, because the calls that follow may change errno.
    const int forkError = errno;
    // The parent's own write end must go first, or the read below would never see the pipe end.
    closeFd(execWrite);
    char ignored = 0;
    while (pid_ > 0 && ::read(execRead, &ignored, 1) < 0 && errno == EINTR) {
    }
    // Also drops the parent's copies of the child's pipe ends; with them open, the output pipes
    // would never report their end. Descriptors passed in through setup stay open.
    closeLocal();
    if (pid_ < 0) {
        throw std::system_error(forkError, std::generic_category(), "fork");
    }
    drain_ = std::thread(&ChildProcess::drainLoop, this);
}

void ChildProcess::drainLoop() {
    // Writing to a child that stopped reading raises SIGPIPE: let it stay with this thread.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);

    std::unique_lock lock(mutex_);
    while (inFd_ >= 0 || outFd_ >= 0 || errFd_ >= 0) {
        // poll passes over the negative ones.
        std::array<pollfd, 4> watched{
            {{wakeFd_, POLLIN, 0}, {outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}, {inFd_, POLLOUT, 0}}};
        // Others may read the buffers during the wait. The copied descriptors stay valid, because
        // until the join in stop() only this thread closes them.
        lock.unlock();
        const bool failed = poll(watched.data(), watched.size(), -1) < 0 && errno != EINTR;
        lock.lock();
        // Nothing is written to the wake pipe; closing its writer is what sets revents here.
        if (failed || watched[0].revents != 0) {
            break;
        }
        if (outFd_ >= 0 && !readAvailable(outFd_, out_)) {
            closeFd(outFd_);
        }
        if (errFd_ >= 0 && !readAvailable(errFd_, err_)) {
            closeFd(errFd_);
        }
        // Writes until the pipe is full or the input is used up. Empty input gives a count of 0 at
        // once, so the child sees the end of its input. If the child stopped reading, the write
        // fails and the descriptor is closed.
        while (inFd_ >= 0) {
            const ssize_t count =
                written_ == input_.size()
                    ? 0
                    : ::write(inFd_, input_.data() + written_, input_.size() - written_);
            if (count > 0) {
                written_ += static_cast<size_t>(count);
            } else if (count < 0 && errno == EAGAIN) {
                break;
            } else if (count == 0 || errno != EINTR) {
                closeFd(inFd_);
            }
        }
        changed_.notify_all();
    }
}

void ChildProcess::sendSignal(int signalNumber) {
    // Once status_ is set the child has been reaped and the system may give its number to another
    // process, so no signal is sent.
    if (pid_ > 0 && !status_) {
        ::kill(pid_, signalNumber);
    }
}

ProcessEnd ChildProcess::waitForExit(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    // Tries to reap before looking at the clock, so a limit of 0 still notices a child that has
    // already ended.
    while (!reap(false) && Clock::now() < deadline) {
        std::this_thread::sleep_for(kReapPollInterval);
    }
    return end();
}

ProcessEnd ChildProcess::kill() {
    const bool ended = reap(false);
    if (!ended && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        reap(true);
    }
    ProcessEnd result = end();
    // Tells whether the child had ended before this call: one that needed SIGKILL has status 137
    // but finished false.
    result.finished = ended;
    return result;
}

bool ChildProcess::waitForOutput(std::string_view text, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit,
                      [&] { return out_.find(text) != std::string::npos || outFd_ < 0; });
    return out_.find(text) != std::string::npos;
}

bool ChildProcess::outputClosed() const {
    std::lock_guard lock(mutex_);
    return outFd_ < 0;
}

std::string ChildProcess::out() const {
    std::lock_guard lock(mutex_);
    return out_;
}

std::string ChildProcess::err() const {
    std::lock_guard lock(mutex_);
    return err_;
}

bool ChildProcess::reap(bool block) {
    if (status_ || pid_ <= 0) {
        return status_.has_value();
    }
    int waitStatus = 0;
    struct rusage usage {};
    pid_t result;
    do {
        result = wait4(pid_, &waitStatus, block ? 0 : WNOHANG, &usage);
    } while (result < 0 && errno == EINTR);
    // With WNOHANG the result is 0 while the child still runs.
    if (result != pid_) {
        return false;
    }
    ended_ = Clock::now();
    const auto toSeconds = [](const timeval& time) { return time.tv_sec + time.tv_usec / 1e6; };
    cpuSeconds_ = toSeconds(usage.ru_utime) + toSeconds(usage.ru_stime);
    // Exit code 3 stays 3, while death by signal 9 becomes 128 + 9 = 137.
    status_ = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
    return true;
}

ProcessEnd ChildProcess::end() {
    ProcessEnd result;
    result.finished = status_.has_value();
    result.status = status_.value_or(-1);
    result.seconds =
        std::chrono::duration<double>((status_ ? ended_ : Clock::now()) - started_).count();
    result.cpuSeconds = cpuSeconds_;
    std::lock_guard lock(mutex_);
    // All it wrote before it ended is in the pipes, though the drain thread may not have read it.
    if (outFd_ >= 0) {
        // The result is ignored on purpose: closing stays with the drain thread, which may be
        // polling this descriptor.
        readAvailable(outFd_, out_);
    }
    if (errFd_ >= 0) {
        readAvailable(errFd_, err_);
    }
    result.out = out_;
    result.err = err_;
    return result;
}

void ChildProcess::stop() {
    kill();
    if (drain_.joinable()) {
        // The drain thread polls without a timeout, and a process started by the child may still
        // hold the pipes open, so it has to be woken before the join.
        closeFd(wakeWriter_);
        drain_.join();
    }
    for (int* fd : {&inFd_, &outFd_, &errFd_, &wakeFd_, &wakeWriter_}) {
        closeFd(*fd);
    }
}

}  // namespace kelvarin::testing
