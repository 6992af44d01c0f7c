/*
 * Runs one worker process for one port and turns what it prints into an outcome. The constructor
 * builds the command line and connects the process's signals, so output and the end arrive through
 * callbacks once start() has run. Stdout is cut into lines, and each event among them updates the
 * outcome before the callbacks hear of it; stderr goes to the command's log and to a short tail.
 * ended() drains both streams, then settles the exit status, message and reason before calling
 * onEnd. A worker that cannot start takes a shorter way to onEnd, through the error handler.
 */
#include "fleet/PortWorker.h"

#include <QTimer>
#include <cstdio>

#include "platform/PortNames.h"
#include "platform/qt/SupervisorMessages.h"
#include "report/CommandLog.h"
#include "report/ExitStatus.h"
#include "report/JsonLines.h"
#include "report/Terminal.h"

namespace kelvarin {

namespace {

constexpr size_t kLogTailBytes = 4096;

}  // namespace

PortWorker::PortWorker(const std::string& hexPath, const std::string& port,
                       const std::vector<std::string>& options, CommandLog& log,
                       const std::string& program)
    : log_(log), shownPort_(oneLine(port)) {
    outcome.port = port;
    // Stands until a result line, a failed start or ended() replaces it.
    outcome.message = "no result";
    const std::optional<PortChoice> choice = parsePortArgument(port);
    portIsPath_ = choice && !choice->devicePath.empty();
    const std::string self = worker_process::ownProgram();
    argv_ = {program.empty() ? self : program, "flash", hexPath, "--port", port, "--json"};
    argv_.insert(argv_.end(), options.begin(), options.end());
    // The pointers are taken only once argv_ is complete: another insertion could move the strings
    // and leave them dangling. The list ends with a null pointer, as an argv must.
    for (std::string& word : argv_) {
        argvPointers_.push_back(word.data());
    }
    argvPointers_.push_back(nullptr);
    QStringList arguments;
    for (size_t i = 1; i < argv_.size(); ++i) {
        arguments << QString::fromStdString(argv_[i]);
    }
    process_.setProgram(QString::fromStdString(argv_.front()));
    process_.setArguments(arguments);
    QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] { readEvents(); });
    QObject::connect(&process_, &QProcess::readyReadStandardError, [this] { readLog(); });
    QObject::connect(&process_, &QProcess::finished,
                     [this](int code, QProcess::ExitStatus how) { ended(code, how); });
    QObject::connect(&process_, &QProcess::errorOccurred, [this](QProcess::ProcessError e) {
        // Qt sends no finished signal for a process that never started, so ended() will not run
        // and its work is done here. Other errors are left to ended().
        if (e == QProcess::FailedToStart) {
            outcome.message = "no worker could be started: " + process_.errorString().toStdString();
            outcome.reason = FailureReason::WorkerNotStarted;
            outcome.exitStatus = kExitFailed;
            running_ = false;
            log_.record("kelvarin: " + shownPort_ + ": " + oneLine(outcome.message) + "\r\n");
            // Never inside start(): its caller is not ready to hear of the end yet.
            QTimer::singleShot(0, &process_, [this] { onEnd(); });
        }
    });
}

void PortWorker::start() {
    worker_process::start(process_, argvPointers_);
}

void PortWorker::stop(WorkerStop how) {
    if (running_) {
        worker_process::ask(process_, how == WorkerStop::BeforeUpdate
                                          ? supervisor_message::kStopBeforeUpdate
                                          : supervisor_message::kStop);
    }
}

void PortWorker::kill() {
    if (running_) {
        // Set before the process dies, so that ended() can tell this end from a signal sent by
        // someone else.
        killed_ = true;
        process_.kill();
    }
}

std::string PortWorker::progressLine() const {
    if (!running_) {
        return shownPort_ + "  " + oneLine(resultWords(outcome));
    }
    // No progress has come yet; returning here also keeps the division below from dividing by
    // zero.
    if (outcome.blocksToSend == 0) {
        return shownPort_ + "  connecting";
    }
    // Whole percent, rounded down: 199 of 200 blocks shows 99%, and 100% appears only when every
    // block is sent.
    const int percent = outcome.blocksSent * 100 / outcome.blocksToSend;
    return shownPort_ + "  " + std::to_string(percent) + "%  " +
           std::to_string(outcome.blocksSent) + "/" + std::to_string(outcome.blocksToSend) +
           " blocks  " + std::to_string(outcome.resends) + " resends  " +
           twoDecimals(outcome.seconds) + " s";
}

void PortWorker::readEvents() {
    pending_ += process_.readAllStandardOutput().toStdString();
    // A read may stop in the middle of a line: the rest stays in pending_ until its newline
    // arrives.
    for (size_t end; (end = pending_.find('\n')) != std::string::npos;) {
        const std::string line = pending_.substr(0, end + 1);
        // The line is removed before it is handled, so a callback that calls readPending() does
        // not meet it twice.
        pending_.erase(0, end + 1);
        take(line);
    }
}

void PortWorker::take(const std::string& line) {
    // A line that is no event changes nothing in the outcome, but still reaches onLine.
    if (const std::optional<WorkerEvent> event = readWorkerEvent(line)) {
        std::visit([this](const auto& said) { take(said); }, *event);
        if (onEvent) {
            onEvent(*event);
        }
    }
    if (onLine) {
        onLine(line);
    }
}

// A COM number becomes the device the worker opened. A path stays as given: a JSON line holds
// only UTF-8, and a path may not be.
void PortWorker::takePort(const std::string& port) {
    if (!port.empty() && !portIsPath_) {
        outcome.port = port;
        shownPort_ = oneLine(outcome.port);
    }
}

void PortWorker::take(const worker_event::Started& started) {
    takePort(started.port);
}

void PortWorker::take(const worker_event::Greeted& greeted) {
    takePort(greeted.port);
    outcome.greeted = true;
    outcome.firmwareVersion = greeted.firmwareVersion;
}

void PortWorker::take(const worker_event::Progress& progress) {
    takePort(progress.port);
    outcome.blocksSent = progress.blocksSent;
    outcome.blocksToSend = progress.blocksToSend;
    outcome.resends = progress.resends;
    outcome.seconds = progress.seconds;
}

// The worker's exit status, not the line's, says how it ended (see ended()).
void PortWorker::take(const worker_event::Result& result) {
    const UpdateOutcome& said = result.outcome;
    takePort(said.port);
    outcome.blocksSent = said.blocksSent;
    outcome.blocksToSend = said.blocksToSend;
    outcome.resends = said.resends;
    outcome.seconds = said.seconds;
    outcome.firmwareVersion = said.firmwareVersion;
    outcome.message = said.message;
    outcome.imageCrc = said.imageCrc;
    outcome.reason = said.reason;
    // Lets ended() keep the worker's exit code and the message and reason taken here.
    resulted_ = true;
}

// The record gets whole lines, each after its port, so that the ports' lines can be told
// apart in one file.
void PortWorker::readLog() {
    const std::string arrived = process_.readAllStandardError().toStdString();
    unrecorded_ += arrived;
    for (size_t end; (end = unrecorded_.find('\n')) != std::string::npos;) {
        log_.record(shownPort_ + ": " + unrecorded_.substr(0, end) + "\r\n");
        unrecorded_.erase(0, end + 1);
    }
    tail_ += arrived;
    // Keeps the newest bytes only: with 4000 held and 200 arriving, the oldest 104 go.
    if (tail_.size() > kLogTailBytes) {
        tail_.erase(0, tail_.size() - kLogTailBytes);
    }
}

void PortWorker::ended(int code, QProcess::ExitStatus how) {
    // The last output may still be unread when the process ends; without this a result line in it
    // would be missed and the run reported as having none.
    readEvents();
    readLog();
    // A last line without a newline is recorded too, since nothing more can complete it.
    if (!unrecorded_.empty()) {
        log_.record(shownPort_ + ": " + unrecorded_ + "\r\n");
        unrecorded_.clear();
    }
    running_ = false;
    // Only a result says the board was done, whatever the worker's exit status.
    outcome.exitStatus = how == QProcess::NormalExit && resulted_ ? code : kExitFailed;
    // Tested first because a killed worker also ends abnormally and would otherwise be put down to
    // a signal. This message replaces even that of a result already read.
    if (killed_) {
        outcome.message = "the worker did not stop when asked and was ended";
        outcome.reason = FailureReason::WorkerKilled;
    } else if (how != QProcess::NormalExit) {
        outcome.message = "the worker was ended by a signal";
        outcome.reason = FailureReason::WorkerKilled;
    } else if (!resulted_) {
        outcome.message =
            "the worker ended without a result (exit status " + std::to_string(code) + ")";
        outcome.reason = FailureReason::NoResult;
    }
    // Said by the worker when it gave a result; the command adds a line of its own otherwise.
    if (!resulted_) {
        log_.record("kelvarin: " + shownPort_ + ": " + oneLine(outcome.message) + "\r\n");
    }
    // Comes last, when running_ and the outcome are final. It is called without a check, so onEnd
    // must be set before the worker starts.
    onEnd();
}

}  // namespace kelvarin
