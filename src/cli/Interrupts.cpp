#include "cli/Interrupts.h"

#include <atomic>
#include <csignal>
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace kelvarin {

namespace {

// Lock-free, so that a signal handler may touch them.
std::atomic<int> signalsSeen = 0;
std::atomic<int> lastSignalNumber = 0;
static_assert(std::atomic<int>::is_always_lock_free);

#ifdef _WIN32
std::atomic<Interrupts*> listening = nullptr;

// Runs on a thread the system starts for it: the count, then a call queued to the event loop.
// Ctrl-C is SIGINT and Ctrl-Break SIGTERM, for the same meanings and exit statuses.
BOOL WINAPI onConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
        return FALSE;
    }
    lastSignalNumber = event == CTRL_C_EVENT ? SIGINT : SIGTERM;
    signalsSeen = signalsSeen + 1;
    if (Interrupts* interrupts = listening.load()) {
        QMetaObject::invokeMethod(
            interrupts, [interrupts] { emit interrupts->interrupted(Interrupts::count()); });
    }
    return TRUE;
}

}  // namespace

Interrupts::Interrupts() {
    listening = this;
    ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

Interrupts::~Interrupts() {
    ::SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    listening = nullptr;
}
#else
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
#endif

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
