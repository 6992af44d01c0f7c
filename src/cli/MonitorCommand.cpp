#include "cli/MonitorCommand.h"

#include <QCoreApplication>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <cstdio>
#ifdef _WIN32
#include <io.h>

#include <QPointer>
#include <thread>
#else
#include <unistd.h>

#include <QSocketNotifier>
#endif

#include "cli/CliFrontEnd.h"
#include "commandkit/CommandFiles.h"
#include "commandkit/CommandPrologue.h"
#include "commandkit/Options.h"
#include "platform/Console.h"
#ifndef _WIN32
#include "platform/qt/LowLatencyRequest.h"
#endif
#include "report/CommandLog.h"
#include "report/ExitStatus.h"

namespace kelvarin {

namespace {

// After the end of piped input, replies still on their way get this long.
constexpr int kDrainMs = 300;
constexpr size_t kInputChunk = 256;

#ifdef _WIN32
void makeTerminalRaw() {
    if (console::makeInputRaw()) {
        std::atexit(console::restoreInput);
    }
}
#else
// The handler is reset on entry, so the raised signal ends the process with its usual
// status, after the terminal and the port's driver flags are back.
void restoreTerminalAndDie(int signalNumber) {
    console::restoreInput();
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
    restoreTerminalOnSignals();
    std::atexit(console::restoreInput);
    console::makeInputRaw();
}
#endif

// Feeds stdin to the monitor and ends the run when the user or the input ends it.
class MonitorRun : public QObject {
  public:
    explicit MonitorRun(CliFrontEnd& frontEnd)
        : frontEnd_(frontEnd),
          interactive_(console::isTerminal(stdin))
#ifndef _WIN32
          ,
          keys_(STDIN_FILENO, QSocketNotifier::Read)
#endif
    {
#ifdef _WIN32
        // A console or a pipe has no notifier there: a thread of its own waits for the keys.
        // It stays blocked in its read when the monitor ends, until the process does.
        std::thread([self = QPointer<MonitorRun>(this)] {
            char bytes[kInputChunk];
            for (;;) {
                const int count = ::_read(0, bytes, sizeof bytes);
                const std::string chunk(bytes, count > 0 ? static_cast<size_t>(count) : 0);
                QMetaObject::invokeMethod(qApp, [self, chunk] {
                    if (self) {
                        self->takeKeys(chunk);
                    }
                });
                if (count <= 0) {
                    return;
                }
            }
        }).detach();
#else
        connect(&keys_, &QSocketNotifier::activated, this, &MonitorRun::readKeys);
#endif
        connect(&frontEnd_.window().Timer1, &QtTimer::tick, this, &MonitorRun::checkStillOn);
    }

    int exitStatus() const {
        return exitStatus_;
    }

  private:
#ifndef _WIN32
    void readKeys() {
        char bytes[kInputChunk];
        const ssize_t count = ::read(STDIN_FILENO, bytes, sizeof bytes);
        if (count < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;  // the notifier comes back when there is something to read
        }
        takeKeys(std::string(bytes, count > 0 ? static_cast<size_t>(count) : 0));
    }
#endif
    // Nothing: the input has ended.
    void takeKeys(const std::string& keys) {
        if (finished_ || inputEnded_) {
            return;
        }
        if (keys.empty()) {
            inputEnded_ = true;
#ifndef _WIN32
            keys_.setEnabled(false);
#endif
            QTimer::singleShot(kDrainMs, this, [this] { finish(0); });
            return;
        }
        for (const char key : keys) {
            if (interactive_ && static_cast<unsigned char>(key) == kMonitorEndKey) {
                return finish(0);
            }
            frontEnd_.core().keyPressRich(static_cast<unsigned char>(key));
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
#ifndef _WIN32
        keys_.setEnabled(false);
#endif
        frontEnd_.core().stopMonitor();
        exitStatus_ = status;
        QCoreApplication::exit(status);
    }

    CliFrontEnd& frontEnd_;
    bool interactive_;
#ifndef _WIN32
    QSocketNotifier keys_;
#endif
    bool finished_ = false;
    bool inputEnded_ = false;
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
    if (const OpenedCommand opened =
            openCommand({.syntax = syntax, .log = log, .port = &port}, argc, argv);
        opened.ended) {
        return *opened.ended;
    }
    // A reader that goes away (`kelvarin monitor | grep -m1 READY`) shows up as a failed
    // write, so that the monitor can put the terminal back before it ends.
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);
#endif
    QCoreApplication app(argc, argv);
    CliFrontEnd frontEnd(port, stdout, log.file());
    if (!frontEnd.settleAutomaticPort()) {
        return kExitFailed;
    }
    frontEnd.core().startMonitor();
    if (!frontEnd.core().status().monitorRunning) {
        return kExitFailed;
    }
    if (console::isTerminal(stdin)) {
        std::fprintf(stderr, "kelvarin: monitor on; Ctrl-] ends it\r\n");
        makeTerminalRaw();
    }
    MonitorRun run(frontEnd);
    QCoreApplication::exec();
    console::restoreInput();
    return run.exitStatus();
}

}  // namespace kelvarin
