#pragma once

#include <QProcess>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commandkit/WorkerEvents.h"
#include "fleet/Station.h"
#include "platform/qt/WorkerProcess.h"
#include "report/UpdateOutcome.h"

namespace kelvarin {

class CommandLog;

// One port's `kelvarin flash FILE.hex --port P --json ...` in a process of its own, so that a
// port that waits, hangs or fails never holds up another; it ends with the command that
// started it. Its JSON lines are read as they come, its log lines go to the command's log
// file each after the port's name.
class PortWorker {
  public:
    // `program`: what the worker runs; empty: this program.
    PortWorker(const std::string& hexPath, const std::string& port,
               const std::vector<std::string>& options, CommandLog& log,
               const std::string& program = {});

    // Ctrl-C typed at the terminal does not reach the worker: its supervisor tells it.
    void start();
    // Asks the worker to stop, by a message it reads: it decides, as `how` says, and ends with
    // its own result (a running update stopped ends as a lost port would).
    void stop(WorkerStop how);
    // Ends a worker that did not stop when asked: it ends without a result, as killed.
    void kill();
    bool running() const { return running_; }
    // Takes in what the worker has printed so far: its events come before whatever is handled
    // next.
    void readPending() {
        // What is in the pipe, not only what the event loop has taken from it so far.
        process_.waitForReadyRead(0);
        readEvents();
    }
    // The worker gave its result line; without one, the outcome says why there was none.
    bool resulted() const { return resulted_; }
    const std::string& logTail() const { return tail_; }
    // The port as the lines for people show it: oneLine of it.
    const std::string& shownPort() const { return shownPort_; }
    // For a progress display: where the update stands, or how it ended.
    std::string progressLine() const;

    UpdateOutcome outcome;
    // Each event the worker tells, once the outcome has taken it in.
    std::function<void(const WorkerEvent& event)> onEvent;
    // Each line the worker prints on stdout, as printed, whatever it says.
    std::function<void(const std::string& line)> onLine;
    std::function<void()> onEnd;

  private:
    void readEvents();
    void take(const std::string& line);
    void takePort(const std::string& port);
    void take(const worker_event::Started& started);
    void take(const worker_event::Greeted& greeted);
    void take(const worker_event::Progress& progress);
    void take(const worker_event::Result& result);
    void readLog();
    void ended(int code, QProcess::ExitStatus how);

    std::vector<std::string> argv_;  // the program, then its arguments, as bytes
    std::vector<char*> argvPointers_;
    QProcess process_;
    std::string pending_;
    CommandLog& log_;
    std::string shownPort_;
    bool portIsPath_ = false;
    std::string unrecorded_;
    std::string tail_;
    bool running_ = true;
    bool resulted_ = false;
    bool killed_ = false;
};

}  // namespace kelvarin
