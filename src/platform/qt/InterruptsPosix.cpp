#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>

#include "platform/qt/Interrupts.h"

namespace kelvarin {

namespace {

int wakeReader = -1;
int wakeWriter = -1;
// A closed terminal or SSH session (SIGHUP) is a request to terminate like SIGTERM.
constexpr int kHandled[] = {SIGINT, SIGTERM, SIGHUP};

// Async-signal-safe: a counter and a byte on a pipe.
void onSignal(int signalNumber) {
    const int savedErrno = errno;
    if (signalNumber == SIGHUP) {
        Interrupts::noteHangup();
    } else {
        Interrupts::note(signalNumber);
    }
    const char byte = 0;
    [[maybe_unused]] const ssize_t written = ::write(wakeWriter, &byte, 1);
    errno = savedErrno;
}

}  // namespace

struct Interrupts::Wake {
    explicit Wake(int fd) : notifier(fd, QSocketNotifier::Read) {}
    QSocketNotifier notifier;
};

Interrupts::Interrupts() {
    int ends[2];
    if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) {
        return;
    }
    wakeReader = ends[0];
    wakeWriter = ends[1];
    wake_ = std::make_unique<Wake>(wakeReader);
    connect(&wake_->notifier, &QSocketNotifier::activated, this, [this] {
        char bytes[16];
        while (::read(wakeReader, bytes, sizeof bytes) > 0) {
        }
        emit interrupted(count());
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signalNumber : kHandled) {
        sigaction(signalNumber, &action, nullptr);
    }
    // A reader of stdout that has gone makes writes fail, which is told where they are made;
    // it never ends the process in the middle of an update or before its records.
    std::signal(SIGPIPE, SIG_IGN);
}

Interrupts::~Interrupts() {
    for (const int signalNumber : kHandled) {
        std::signal(signalNumber, SIG_DFL);
    }
    std::signal(SIGPIPE, SIG_DFL);
    wake_.reset();
    for (int* fd : {&wakeReader, &wakeWriter}) {
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    }
}

}  // namespace kelvarin
