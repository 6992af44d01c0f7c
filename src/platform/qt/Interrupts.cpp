#include "platform/qt/Interrupts.h"

#include <atomic>
#include <csignal>

namespace kelvarin {

namespace {

// Lock-free, so that a signal handler may touch them.
std::atomic<int> signalsSeen = 0;
std::atomic<int> lastSignalNumber = 0;
std::atomic<bool> fromSupervisor = false;
static_assert(std::atomic<int>::is_always_lock_free);

}  // namespace

void Interrupts::note(int signalNumber) {
    lastSignalNumber = signalNumber;
    signalsSeen = signalsSeen + 1;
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

void Interrupts::noteSupervisorStop() {
    fromSupervisor = true;
    note(SIGTERM);
}

std::string Interrupts::lastSignalName() {
    if (lastSignalNumber == SIGINT) {
        return "Ctrl-C";
    }
    if (fromSupervisor) {
        return "its supervisor";
    }
    return lastSignalNumber == SIGTERM ? "SIGTERM" : "SIGHUP";
}

}  // namespace kelvarin
