#include "cli/MonitorCommand.h"

#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <cstdio>

#include "cli/Arguments.h"
#include "cli/CliSession.h"
#include "cli/CommandLine.h"

namespace kelvarin {

namespace {

// After the end of piped input, replies still on their way get this long.
constexpr int kDrainMs = 300;
constexpr size_t kInputChunk = 256;

// The terminal as it was, put back on every way out, signals included.
struct termios savedTerminal;
volatile sig_atomic_t terminalIsRaw = 0;

void restoreTerminal() {
    if (terminalIsRaw != 0) {
        tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
        terminalIsRaw = 0;
    }
}

void restoreTerminalAndDie(int signalNumber) {
    restoreTerminal();
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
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
    for (const int signalNumber : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
        std::signal(signalNumber, restoreTerminalAndDie);
    }
    std::atexit(restoreTerminal);
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) {
        terminalIsRaw = 1;
    }
}

// Feeds stdin to the monitor and ends the run when the user or the input ends it.
class MonitorRun : public QObject {
  public:
    explicit MonitorRun(CliSession& session)
        : session_(session),
          interactive_(isatty(STDIN_FILENO) != 0),
          keys_(STDIN_FILENO, QSocketNotifier::Read) {
        connect(&keys_, &QSocketNotifier::activated, this, &MonitorRun::readKeys);
        connect(&session_.window().Timer1, &QtTimer::tick, this, &MonitorRun::checkStillOn);
    }

    int exitStatus() const { return exitStatus_; }

  private:
    void readKeys() {
        unsigned char bytes[kInputChunk];
        const ssize_t count = ::read(STDIN_FILENO, bytes, sizeof bytes);
        if (count <= 0) {
            keys_.setEnabled(false);
            QTimer::singleShot(kDrainMs, this, [this] { finish(0); });
            return;
        }
        for (ssize_t i = 0; i < count; ++i) {
            if (interactive_ && bytes[i] == kMonitorEndKey) {
                return finish(0);
            }
            session_.core().keyPressRich(bytes[i]);
        }
    }
    // The monitor stops by itself when the port is lost.
    void checkStillOn() {
        if (session_.core().state().MonitorOn == 0 && !finished_) {
            finished_ = true;
            exitStatus_ = 1;
            QCoreApplication::exit(exitStatus_);
        }
    }
    void finish(int status) {
        if (finished_) {
            return;
        }
        finished_ = true;
        keys_.setEnabled(false);
        session_.core().clickSerMonitor();
        exitStatus_ = status;
        QCoreApplication::exit(status);
    }

    CliSession& session_;
    bool interactive_;
    QSocketNotifier keys_;
    bool finished_ = false;
    int exitStatus_ = 0;
};

}  // namespace

int runMonitor(int argc, char** argv) {
    const JobArguments args = parseJobArguments(argc, argv, {});
    if (!args.error.empty()) {
        return usageError(args.error);
    }
    QCoreApplication app(argc, argv);
    CliSession session(args.port);
    session.core().clickSerMonitor();
    if (session.core().state().MonitorOn == 0) {
        return kExitFailed;
    }
    if (isatty(STDIN_FILENO) != 0) {
        std::fprintf(stderr, "kelvarin: monitor on; Ctrl-] ends it\r\n");
        makeTerminalRaw();
    }
    MonitorRun run(session);
    QCoreApplication::exec();
    restoreTerminal();
    return run.exitStatus();
}

}  // namespace kelvarin
