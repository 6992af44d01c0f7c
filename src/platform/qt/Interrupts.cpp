/*
 * Keeps the process-wide record of requests to stop: how many came, the last signal's number, and
 * what a SIGTERM stood for. Signal handlers and the supervisor's stop both write it through
 * note(), and the queries read it from anywhere. Nothing here resets the count, so once
 * requested() is true it stays true.
 */
#include "platform/qt/Interrupts.h"

#include <atomic>
#include <csignal>

namespace kelvarin {

namespace {

// Lock-free, so that a signal handler may touch them.
std::atomic<int> signalsSeen = 0;
std::atomic<int> lastSignalNumber = 0;
// What the last SIGTERM was: a signal of that name, SIGHUP taken as one, or a supervisor's stop.
enum class TerminateFrom { Signal, Hangup, Supervisor };
std::atomic<TerminateFrom> lastTerminate = TerminateFrom::Signal;
static_assert(std::atomic<TerminateFrom>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);

}  // namespace

void Interrupts::note(int signalNumber) {
    lastTerminate = TerminateFrom::Signal;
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
    // Means something only after a signal: before the first one the sum is 128 + 0.
    return 128 + lastSignalNumber;
}

void Interrupts::noteSupervisorStop() {
    note(SIGTERM);
    // Set after note(), which puts the origin back to Signal; the other way round it would be
    // lost.
    lastTerminate = TerminateFrom::Supervisor;
}

void Interrupts::noteHangup() {
    note(SIGTERM);
    lastTerminate = TerminateFrom::Hangup;
}

bool Interrupts::lastWasHangup() {
    return lastSignalNumber == SIGTERM && lastTerminate == TerminateFrom::Hangup;
}

std::string Interrupts::lastSignalName() {
    // Checked first because lastTerminate tells only the kinds of SIGTERM apart; after a SIGINT it
    // reads Signal and would give "SIGTERM".
    if (lastSignalNumber == SIGINT) {
        return "Ctrl-C";
    }
    switch (lastTerminate.load()) {
        case TerminateFrom::Hangup:
            return "SIGHUP";
        case TerminateFrom::Supervisor:
            return "its supervisor";
        case TerminateFrom::Signal:
            break;
    }
    return "SIGTERM";
}

}  // namespace kelvarin
