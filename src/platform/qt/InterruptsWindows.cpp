#include <windows.h>

#include <atomic>
#include <csignal>

#include "platform/qt/Interrupts.h"

namespace kelvarin {

namespace {

std::atomic<Interrupts*> listening = nullptr;

// Runs on a thread the system starts for it: the count, then a call queued to the event loop.
// Ctrl-C is SIGINT and Ctrl-Break SIGTERM, for the same meanings and exit statuses.
BOOL WINAPI onConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
        return FALSE;
    }
    Interrupts::note(event == CTRL_C_EVENT ? SIGINT : SIGTERM);
    if (Interrupts* interrupts = listening.load()) {
        QMetaObject::invokeMethod(
            interrupts, [interrupts] { emit interrupts->interrupted(Interrupts::count()); });
    }
    return TRUE;
}

}  // namespace

// Nothing to wake: the handler's thread queues its call itself.
struct Interrupts::Wake {};

Interrupts::Interrupts() {
    listening = this;
    ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

Interrupts::~Interrupts() {
    ::SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    listening = nullptr;
}

}  // namespace kelvarin
