#include "cli/Interrupts.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>

namespace kelvarin {

namespace {

volatile sig_atomic_t signalsSeen = 0;
volatile sig_atomic_t lastSignalNumber = 0;
int wakeReader = -1;
int wakeWriter = -1;
constexpr int kHandled[] = {SIGINT, SIGTERM};

// Async-signal-safe: a counter and a byte on a pipe.
void onSignal(int signalNumber) {
    const int savedErrno = errno;
    lastSignalNumber = signalNumber;
    signalsSeen = signalsSeen + 1;
    const char byte = 0;
    [[maybe_unused]] const ssize_t written = ::write(wakeWriter, &byte, 1);
    errno = savedErrno;
}

}  // namespace

Interrupts::Interrupts() {
    int ends[2];
    if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) {
        return;
    }
    wakeReader = ends[0];
    wakeWriter = ends[1];
    notifier_ = std::make_unique<QSocketNotifier>(wakeReader, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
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
}

Interrupts::~Interrupts() {
    for (const int signalNumber : kHandled) {
        std::signal(signalNumber, SIG_DFL);
    }
    notifier_.reset();
    for (int* fd : {&wakeReader, &wakeWriter}) {
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    }
}

bool Interrupts::requested() {
    return signalsSeen > 0;
}

int Interrupts::count() {
    return signalsSeen;
}

int Interrupts::lastSignal() {
    return lastSignalNumber;
}

int Interrupts::exitStatus() {
    return 128 + lastSignalNumber;
}

std::string Interrupts::lastSignalName() {
    return lastSignalNumber == SIGINT ? "Ctrl-C" : "SIGTERM";
}

}  // namespace kelvarin
