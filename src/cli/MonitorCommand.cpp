#include "cli/MonitorCommand.h"

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "cli/CliFrontEnd.h"
#include "commandkit/CommandFiles.h"
#include "commandkit/CommandPrologue.h"
#include "commandkit/Options.h"
#include "platform/Console.h"
#include "platform/StopSignals.h"
#include "platform/qt/KeyboardInput.h"
#include "platform/qt/SystemSerialControl.h"
#include "report/CommandLog.h"
#include "report/ExitStatus.h"

namespace kelvarin {

namespace {

// After the end of piped input, replies still on their way get this long.
constexpr int kDrainMs = 300;

// Async-signal-safe, for a signal that ends the monitor.
void restoreTerminalAndPort() {
    console::restoreInput();
    restorePortAfterSignal();
}

// Keys go to the device as they are typed, Ctrl-C included; output keeps its
// line handling, so that the log still reads as lines.
void makeTerminalRaw() {
    stop_signals::undoBeforeEnding(restoreTerminalAndPort);
    std::atexit(console::restoreInput);
    console::makeInputRaw();
}

// Feeds stdin to the monitor and ends the run when the user or the input ends it.
class MonitorRun : public QObject {
  public:
    explicit MonitorRun(CliFrontEnd& frontEnd)
        : frontEnd_(frontEnd), interactive_(console::isTerminal(stdin)) {
        connect(&keys_, &KeyboardInput::arrived, this, &MonitorRun::takeKeys);
        connect(&frontEnd_.window().Timer1, &QtTimer::tick, this, &MonitorRun::checkStillOn);
    }

    int exitStatus() const { return exitStatus_; }

  private:
    // Nothing: the input has ended.
    void takeKeys(const std::string& keys) {
        if (finished_ || inputEnded_) {
            return;
        }
        if (keys.empty()) {
            inputEnded_ = true;
            keys_.stop();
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
            finish(kExitFailed);  // said as the command ends (statusAfterOutputs)
        }
    }
    void finish(int status) {
        if (finished_) {
            return;
        }
        finished_ = true;
        keys_.stop();
        frontEnd_.core().stopMonitor();
        exitStatus_ = status;
        QCoreApplication::exit(status);
    }

    CliFrontEnd& frontEnd_;
    bool interactive_;
    KeyboardInput keys_;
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
    stop_signals::ignoreBrokenPipe();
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
