#include "platform/StopSignals.h"

#include <windows.h>

namespace kelvarin::stop_signals {

namespace {

std::atomic<bool>* stopFlag = nullptr;

// Runs on a thread the system starts for it.
BOOL WINAPI onConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
        return FALSE;
    }
    stopFlag->store(true);
    return TRUE;
}

}  // namespace

// No SIGPIPE there: a write to a closed pipe fails by itself.
void ignoreBrokenPipe() {}

void raiseFlagOnStop(std::atomic<bool>& flag) {
    stopFlag = &flag;
    ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void undoBeforeEnding(void (*)()) {}

}  // namespace kelvarin::stop_signals
