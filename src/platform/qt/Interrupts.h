#pragma once

#include <QObject>
#include <memory>
#include <string>

namespace kelvarin {

// Ctrl-C (SIGINT), SIGTERM and SIGHUP (on Windows Ctrl-C and Ctrl-Break) for a command that
// talks to a device: instead of ending the process in the middle of an update, each one is
// counted and told on the event loop, so that
// the command can stop its job as a lost port would (no end frame: the board stays in its boot
// loader) and end with the conventional status, 128 + the signal's number. Waits that do not
// return to the event loop can ask `requested()`. One at a time per process.
class Interrupts : public QObject {
    Q_OBJECT
  public:
    Interrupts();
    // The default handlers come back.
    ~Interrupts() override;
    Interrupts(const Interrupts&) = delete;
    Interrupts& operator=(const Interrupts&) = delete;

    // Safe anywhere, at any time.
    static bool requested();
    // How many came, and the last one's number (0 before any).
    static int count();
    static int lastSignal();
    // 130 for SIGINT, 143 for SIGTERM (and SIGHUP, taken as one): the status a shell gives a
    // command a signal ended.
    static int exitStatus();
    // "Ctrl-C", "SIGTERM", "SIGHUP" or "its supervisor", for messages.
    static std::string lastSignalName();

    // For the system's handler: counts one, with SIGINT for Ctrl-C and SIGTERM for the rest
    // (Ctrl-Break on Windows). Async-signal-safe.
    static void note(int signalNumber);
    // A worker's supervisor asked it to stop (SupervisorMessages): counted as SIGTERM.
    static void noteSupervisorStop();
    // SIGHUP (a closed terminal or SSH session): counted as SIGTERM, named as itself.
    // Async-signal-safe.
    static void noteHangup();
    static bool lastWasHangup();

  signals:
    // On the event loop, once per signal; `count` counts them from 1.
    void interrupted(int count);

  private:
    // How the system's handler reaches the event loop: a pipe and a notifier on POSIX.
    struct Wake;
    std::unique_ptr<Wake> wake_;
};

}  // namespace kelvarin
