#include "platform/StopSignals.h"

#include <csignal>

namespace kelvarin::stop_signals {

namespace {

std::atomic<bool>* stopFlag = nullptr;
void (*undoing)() = nullptr;
static_assert(std::atomic<bool>::is_always_lock_free, "the stop flag is set in a signal handler");

void onStop(int) {
    stopFlag->store(true);
}

// The handler is reset on entry, so the raised signal ends the process as it would have.
void undoThenEnd(int signalNumber) {
    undoing();
    raise(signalNumber);
}

}  // namespace

void ignoreBrokenPipe() {
    std::signal(SIGPIPE, SIG_IGN);
}

void raiseFlagOnStop(std::atomic<bool>& flag) {
    stopFlag = &flag;
    struct sigaction action {};
    action.sa_handler = onStop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a signal cuts the wait short
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void undoBeforeEnding(void (*undo)()) {
    undoing = undo;
    struct sigaction action {};
    action.sa_handler = undoThenEnd;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    for (const int signalNumber : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGABRT}) {
        sigaction(signalNumber, &action, nullptr);
    }
}

}  // namespace kelvarin::stop_signals
