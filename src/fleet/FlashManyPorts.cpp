/*
 * Runs a worker for each port, then turns their outcomes into one exit status, a result table and,
 * when asked for, JSON lines. All workers are set up before the first one starts; the Qt event
 * loop then runs until the end callback of the last worker quits it. The callbacks share locals of
 * the run, the count of workers still running and the first record failure, so they must not
 * outlive it. Meanwhile a timer redraws the progress on a terminal, and interrupts become stops
 * for the workers. The closing report goes in port order, whichever worker ended first.
 */
#include "fleet/FlashManyPorts.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>

#include "commandkit/PortDescription.h"
#include "commandkit/WorkerEvents.h"
#include "fleet/PortWorker.h"
#include "fleet/Station.h"
#include "platform/BoardLock.h"
#include "platform/PortNames.h"
#include "platform/qt/Interrupts.h"
#include "report/BoardRecord.h"
#include "report/CommandLog.h"
#include "report/ExitStatus.h"
#include "report/JsonLines.h"
#include "report/Terminal.h"

namespace kelvarin {

namespace {

constexpr int kRedrawMs = 100;
constexpr int kLogTailLines = 8;

// The last lines of a worker's log, for a port that did not get done.
std::string lastLines(const std::string& text, int count) {
    // Line ends at the very end are passed over first, so they count as no lines: a text of the
    // lines a, b and c with a count of 2 gives b and c, without the last line end.
    size_t start = text.size();
    while (start > 0 && text[start - 1] == '\n') {
        --start;
    }
    const size_t end = start;
    for (int lines = 0; start > 0; --start) {
        if (text[start - 1] == '\n' && ++lines == count) {
            break;
        }
    }
    return text.substr(start, end - start);
}

// What a worker wrote, a line at a time as lines for people show text from outside: a crash
// report or a library's warning may hold anything.
std::string shownLines(const std::string& text) {
    std::string shown;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // getline takes off the LF alone, so the CR of a CR LF end is still there.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        shown += oneLine(line) + "\n";
    }
    return shown;
}

void drawProgress(RedrawnBlock& block, const std::vector<std::unique_ptr<PortWorker>>& workers) {
    std::vector<std::string> lines;
    std::vector<bool> running;
    for (const auto& worker : workers) {
        lines.push_back(worker->progressLine());
        running.push_back(worker->running());
    }
    // The size is read at each draw, so a resized terminal is fitted at the next one.
    block.draw(progressBlock(lines, running, stderrSize().rows));
}

// As the station stops its workers: the first stop lets the running updates finish, the next
// stops them; a worker that does not end in time is ended by force.
void stopWorkers(const std::vector<std::unique_ptr<PortWorker>>& workers, int count,
                 CommandLog& log, QObject& context) {
    const WorkerStop how = supervisor_rules::stopFor(count);
    int running = 0;
    for (const auto& worker : workers) {
        // Adds 1 for a worker that is still running and has greeted its device, else 0; those are
        // the updates the stop line speaks of.
        running += worker->running() && worker->outcome.greeted;
    }
    const std::string line =
        supervisor_rules::stopLine(count, Interrupts::lastSignalName(), running);
    if (!line.empty()) {
        log.print(stderr, "kelvarin: " + line + "\n");
    }
    for (const auto& worker : workers) {
        PortWorker* target = worker.get();
        target->stop(how);
        // The timer is tied to `context`. The run passes its redraw timer, which is destroyed
        // before the workers, so no late call reaches a worker that is gone.
        QTimer::singleShot(supervisor_rules::kStopGrace, &context, [target, how] {
            // `greeted` is read when the grace is over, not when the stop came: a worker that
            // greeted in between is left to finish, unless the stop was for updating workers too.
            if (how == WorkerStop::EvenUpdating || !target->outcome.greeted) {
                target->kill();
            }
        });
    }
}

// Done or refused only when every port agrees; a mix of the two is a failure, so statuses 0 and 3
// give 1. An empty list counts as done, since all_of holds for no elements.
int overallStatus(const std::vector<UpdateOutcome>& outcomes) {
    const auto all = [&outcomes](int status) {
        return std::all_of(outcomes.begin(), outcomes.end(),
                           [status](const UpdateOutcome& o) { return o.exitStatus == status; });
    };
    return all(kExitDone) ? kExitDone : all(kExitRefused) ? kExitRefused : kExitFailed;
}

}  // namespace

// `lines` and `running` go together by index. A terminal of 24 rows offers 23 to the ports, and a
// size of 0 or 1 still offers one.
std::vector<std::string> progressBlock(const std::vector<std::string>& lines,
                                       const std::vector<bool>& running, int terminalRows) {
    // The cursor keeps the last row.
    const std::vector<size_t> shown =
        rowsInView(running, static_cast<size_t>(std::max(terminalRows - 1, 1)));
    std::vector<std::string> block;
    for (const size_t i : shown) {
        block.push_back(lines[i]);
    }
    if (shown.size() < lines.size()) {
        block.push_back(notShownLine(lines.size() - shown.size()));
    }
    return block;
}

std::string resultTable(const std::vector<UpdateOutcome>& outcomes) {
    std::vector<std::vector<std::string>> rows{
        {"port", "version", "blocks", "resends", "seconds", "result"}};
    for (const UpdateOutcome& o : outcomes) {
        rows.push_back(
            {oneLine(o.port), o.firmwareVersion.empty() ? "-" : oneLine(o.firmwareVersion),
             std::to_string(o.blocksSent) + "/" + std::to_string(o.blocksToSend),
             std::to_string(o.resends), twoDecimals(o.seconds), oneLine(resultWords(o))});
    }
    // The heading is a row like the others, so a column is never narrower than its title.
    std::vector<size_t> widths(rows.front().size(), 0);
    for (const auto& row : rows) {
        for (size_t column = 0; column < row.size(); ++column) {
            widths[column] = std::max(widths[column], columnsOf(row[column]));
        }
    }
    std::string table;
    for (const auto& row : rows) {
        // The last column stays unpadded. In the others two spaces follow the widest cell: a cell
        // of 4 columns in a width of 7 gets 5 spaces.
        for (size_t column = 0; column + 1 < row.size(); ++column) {
            table += row[column] + std::string(widths[column] - columnsOf(row[column]) + 2, ' ');
        }
        table += row.back() + "\n";
    }
    return table;
}

int runFlashOnManyPorts(const ManyPortsJob& job) {
    const bool onTerminal = stderrMovesCursor();
    std::vector<std::unique_ptr<PortWorker>> workers;
    RedrawnBlock progress;
    QTimer redraw;
    MaybeError recordFailure;
    // Counts all the ports before any worker starts, so a worker that ends early cannot bring it
    // to 0 while others have yet to start.
    int running = static_cast<int>(job.ports.size());
    // Each board is held for its worker, as a station holds it; one held elsewhere is left to
    // its worker, which then fails it naming the holder (port-held).
    std::vector<BoardLock> boards;
    for (const std::string& port : job.ports) {
        std::variant<BoardLock, BoardHolder> taken = BoardLock::take(port);
        if (auto* lock = std::get_if<BoardLock>(&taken)) {
            // Kept in `boards`, which lives until this function returns, after the last worker has
            // ended.
            boards.push_back(std::move(*lock));
        }
    }
    for (const std::string& port : job.ports) {
        workers.push_back(std::make_unique<PortWorker>(job.hexPath, port, job.workerOptions,
                                                       job.log, job.workerProgram));
        PortWorker& worker = *workers.back();
        if (job.json) {
            worker.onLine = [](const std::string& line) {
                std::fwrite(line.data(), 1, line.size(), stdout);
                // Flushed at each line, because stdout into a pipe is otherwise buffered and the
                // reader would get the events late.
                std::fflush(stdout);
            };
        }
        // As listed before the update: an adapter pulled out is listed no more.
        const SystemPort adapter =
            job.record.wanted() ? describePort(port) : SystemPort{.path = port};
        // `worker` refers to the object the unique_ptr owns, so it stays valid when the vector
        // grows. `adapter` is copied, as it ends with this turn of the loop.
        worker.onEnd = [&worker, &running, &job, &recordFailure, onTerminal, adapter] {
            // The worker's own log, in the log file, holds its result line already.
            if (!onTerminal) {
                printAndRecord(stderr,
                               "kelvarin: " + worker.shownPort() + ": " +
                                   oneLine(worker.outcome.message) + "\n",
                               nullptr);
            }
            // A worker that said nothing still has its port's result line.
            if (job.json && !worker.resulted()) {
                printWorkerEvent(
                    worker_event::Result{.hexFile = job.hexPath, .outcome = worker.outcome});
            }
            // The first record failure is the one kept, and after it no further record is tried.
            if (supervisor_rules::endIsBoardResult(worker.outcome) && !recordFailure) {
                recordFailure =
                    job.record.append(boardRecordOf(worker.outcome, "flash", job.hexPath, adapter));
            }
            if (--running == 0) {
                QCoreApplication::exit(0);
            }
        };
    }
    QMetaObject::Connection stop;
    if (job.interrupts != nullptr) {
        stop = QObject::connect(
            job.interrupts, &Interrupts::interrupted,
            [&workers, &job, &redraw](int count) { stopWorkers(workers, count, job.log, redraw); });
    }
    if (onTerminal) {
        QObject::connect(&redraw, &QTimer::timeout, [&] { drawProgress(progress, workers); });
        redraw.start(kRedrawMs);
        drawProgress(progress, workers);
    }
    for (const auto& worker : workers) {
        worker->start();
    }
    // If there are no ports, or every worker has already ended inside start(), the exit(0) call
    // came before the loop or not at all, and exec() would wait with nobody left to quit it.
    if (running > 0) {
        QCoreApplication::exec();
    }
    redraw.stop();
    // The handler refers to `workers` and `redraw`, which end with this function, while the
    // interrupts object may live on. Without interrupts `stop` is empty and this does nothing.
    QObject::disconnect(stop);
    if (onTerminal) {
        // Drawn once more, since workers may have ended after the last tick of the timer.
        drawProgress(progress, workers);
    }

    std::vector<UpdateOutcome> outcomes;
    for (const auto& worker : workers) {
        outcomes.push_back(worker->outcome);
    }
    // An interrupt's status goes before that of the boards, and a record failure below replaces
    // either.
    int status = Interrupts::requested() ? Interrupts::exitStatus() : overallStatus(outcomes);
    if (recordFailure) {
        job.log.print(stderr, "kelvarin: " + oneLine(recordFailure->description) + "\n");
        status = kExitFailed;
    }
    const auto done = std::count_if(outcomes.begin(), outcomes.end(), [](const UpdateOutcome& o) {
        return o.exitStatus == kExitDone;
    });
    // With JSON, stdout is kept for the event lines alone, so the table moves to stderr.
    std::FILE* tableStream = job.json ? stderr : stdout;
    job.log.print(tableStream, resultTable(outcomes));
    std::fflush(tableStream);
    for (const auto& worker : workers) {
        if (worker->outcome.exitStatus != kExitDone && !worker->logTail().empty()) {
            const std::string tail = "\n" + worker->shownPort() + ", the end of its log:\n" +
                                     shownLines(lastLines(worker->logTail(), kLogTailLines));
            std::fwrite(tail.data(), 1, tail.size(), stderr);
        }
    }
    if (job.expectedBoards && done < *job.expectedBoards) {
        job.log.print(stderr, "kelvarin: " + std::to_string(done) + " of " +
                                  std::to_string(*job.expectedBoards) +
                                  " expected boards were updated\n");
        // Too few boards turn only a done status into a failed one: with 5 expected and 3 ports
        // all done, 0 becomes 1, while a refusal or an interrupt keeps its own status.
        status = status == kExitDone ? kExitFailed : status;
    }
    if (job.json) {
        printFlashSummary(status, outcomes.size(), static_cast<size_t>(done), job.expectedBoards);
    }
    return status;
}

}  // namespace kelvarin
