#include "cli/MonitorCommand.h"

#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <cstdio>

#include "cli/CliFrontEnd.h"
#include "cli/CommandFiles.h"
#include "cli/Options.h"
#include "platform/qt/LowLatencyRequest.h"
#include "report/CommandLog.h"
#include "report/ExitStatus.h"

namespace kelvarin {

namespace {

// After the end of piped input, replies still on their way get this long.
constexpr int kDrainMs = 300;
constexpr size_t kInputChunk = 256;

// The terminal as it was, put back on every way out, signals included.
struct termios savedTerminal;
volatile sig_atomic_t terminalIsRaw = 0;

// Also runs in signal handlers: only async-signal-safe calls.
void restoreTerminal() {
    if (terminalIsRaw != 0) {
        tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
        terminalIsRaw = 0;
    }
}

// The handler is reset on entry, so the raised signal ends the process with its usual
// status, after the terminal and the port's driver flags are back.
void restoreTerminalAndDie(int signalNumber) {
    restoreTerminal();
    LowLatencyRequest::restoreAfterSignal();
    raise(signalNumber);
}

void restoreTerminalOnSignals() {
    struct sigaction action {};
    action.sa_handler = restoreTerminalAndDie;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    for (const int signalNumber : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGABRT}) {
        sigaction(signalNumber, &action, nullptr);
    }
}

// Keys go to the device as they are typed, Ctrl-C included; output keeps its
// line handling, so that the log still reads as lines.
void makeTerminalRaw() {
    if (tcgetattr(STDIN_FILENO, &savedTerminal) != 0) {
        return;
    }
    struct termios raw = savedTerminal;
    raw.c_iflag &=
        ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    restoreTerminalOnSignals();
    std::atexit(restoreTerminal);
    // Marked first: a signal that lands between the two still finds something to undo.
    terminalIsRaw = 1;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
        terminalIsRaw = 0;
    }
}

// Feeds stdin to the monitor and ends the run when the user or the input ends it.
class MonitorRun : public QObject {
  public:
    explicit MonitorRun(CliFrontEnd& frontEnd)
        : frontEnd_(frontEnd),
          interactive_(isatty(STDIN_FILENO) != 0),
          keys_(STDIN_FILENO, QSocketNotifier::Read) {
        connect(&keys_, &QSocketNotifier::activated, this, &MonitorRun::readKeys);
        connect(&frontEnd_.window().Timer1, &QtTimer::tick, this, &MonitorRun::checkStillOn);
    }

    int exitStatus() const { return exitStatus_; }

  private:
    void readKeys() {
        unsigned char bytes[kInputChunk];
        const ssize_t count = ::read(STDIN_FILENO, bytes, sizeof bytes);
        if (count < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;  // the notifier comes back when there is something to read
        }
        if (count <= 0) {
            keys_.setEnabled(false);
            QTimer::singleShot(kDrainMs, this, [this] { finish(0); });
            return;
        }
        for (ssize_t i = 0; i < count; ++i) {
            if (interactive_ && bytes[i] == kMonitorEndKey) {
                return finish(0);
            }
            frontEnd_.core().keyPressRich(bytes[i]);
        }
    }
    // The monitor stops by itself when the port is lost. Output that can no longer be
    // written (a closed pipe, with SIGPIPE ignored) ends it too; the tick has just flushed.
    void checkStillOn() {
        if (finished_) {
            return;
        }
        if (!frontEnd_.core().status().monitorRunning) {
            finished_ = true;
            exitStatus_ = kExitFailed;
            QCoreApplication::exit(exitStatus_);
        } else if (std::ferror(stdout) != 0) {
            std::fputs("kelvarin: the output cannot be written any more; monitor ended\n", stderr);
            finish(kExitFailed);
        }
    }
    void finish(int status) {
        if (finished_) {
            return;
        }
        finished_ = true;
        keys_.setEnabled(false);
        frontEnd_.core().stopMonitor();
        exitStatus_ = status;
        QCoreApplication::exit(status);
    }

    CliFrontEnd& frontEnd_;
    bool interactive_;
    QSocketNotifier keys_;
    bool finished_ = false;
    int exitStatus_ = 0;
};

}  // namespace

int runMonitor(int argc, char** argv) {
    std::optional<PortChoice> port;
    CommandLog log;
    const Option options[] = {portOption(port), logOption(log)};
    const CommandSyntax syntax{
        .command = "monitor",
        .options = options,
        .summary =
            "A terminal on the port: once the device answered the greeting, what it sends "
            "goes to stdout and what is typed goes to the device. Ctrl-] ends it; piped "
            "input is sent, then the monitor ends.",
        .exitStatus =
            "0 ended by Ctrl-] or the end of the input; 1 the device did not answer, "
            "the port was lost, or the output could not be written; 2 usage error"};
    const ParsedCommand parsed = parseCommand(syntax, commandArguments(argc, argv));
    if (const auto ended = endAfterParsing(syntax, parsed)) {
        return *ended;
    }
    if (const MaybeError error = portFromEnvironment(port)) {
        return usageError(syntax, *error);
    }
    if (!log.open()) {
        return kExitFailed;
    }
    // A reader that goes away (`kelvarin monitor | grep -m1 READY`) shows up as a failed
    // write, so that the monitor can put the terminal back before it ends.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    CliFrontEnd frontEnd(port, stdout, log.file());
    if (!frontEnd.settleAutomaticPort()) {
        return kExitFailed;
    }
    frontEnd.core().startMonitor();
    if (!frontEnd.core().status().monitorRunning) {
        return kExitFailed;
    }
    if (isatty(STDIN_FILENO) != 0) {
        std::fprintf(stderr, "kelvarin: monitor on; Ctrl-] ends it\r\n");
        makeTerminalRaw();
    }
    MonitorRun run(frontEnd);
    QCoreApplication::exec();
    restoreTerminal();
    return run.exitStatus();
}

}  // namespace kelvarin
