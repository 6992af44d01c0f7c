/*
 * Runs one update on several ports at once and folds the outcomes into one table and one exit
 * status. runFlashOnManyPorts creates every worker with its callbacks first, then starts them and
 * waits in the Qt event loop. Each worker's end lowers a shared count, and the last one ends the
 * loop; only then are the outcomes collected. Progress goes to stderr, so that stdout carries
 * either the table or, with JSON, the event lines and the summary.
 */
#include "cli/FlashManyPorts.h"

#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "cli/BoardRecord.h"
#include "cli/CommandLine.h"
#include "cli/CommandLog.h"
#include "cli/ConsoleWindow.h"
#include "cli/Interrupts.h"
#include "cli/JsonLines.h"
#include "platform/PortNames.h"

namespace kelvarin {

namespace {

constexpr int kRedrawMs = 100;
constexpr int kLogTailLines = 8;

std::string twoDecimals(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

// The last lines of a worker's log, for a port that did not get done.
std::string lastLines(const std::string& text, int count) {
    size_t start = text.size();
    while (start > 0 && text[start - 1] == '\n') {
        --start;
    }
    // The end is fixed behind the last non-newline character, then the start moves back until it
    // has passed `count` newlines. For "a\nb\nc\n" and 2 it stops behind the newline after "a" and
    // gives "b\nc"; a text with fewer lines comes back whole.
    const size_t end = start;
    for (int lines = 0; start > 0; --start) {
        if (text[start - 1] == '\n' && ++lines == count) {
            break;
        }
    }
    return text.substr(start, end - start);
}

// Brings different spellings of a port to one comparable text. A number becomes "COM" plus that
// number, and a path has its symbolic links resolved, so that a link and its target compare equal.
// A path that cannot be resolved, such as that of an unplugged adapter, is compared as written.
std::string identityOf(const std::string& port) {
    const std::optional<PortChoice> choice = parsePortArgument(port);
    if (!choice) {
        return port;
    }
    if (choice->number) {
        return "COM" + std::to_string(*choice->number);
    }
    std::error_code error;
    const std::filesystem::path device = std::filesystem::canonical(choice->devicePath, error);
    return error ? choice->devicePath : device.string();
}

// Asks about stderr, where the block is drawn, since stdout may be redirected.
int terminalWidth() {
    struct winsize size {};
    constexpr int kUsualWidth = 80;
    return ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col
                                                                           : kUsualWidth;
}

// The progress block on a terminal: one line a port, redrawn in place.
class ProgressBlock {
  public:
    // Moves the cursor up over the lines of the previous draw, then clears and rewrites each. This
    // holds only while nothing else writes to the terminal between two draws, which is why onEnd
    // prints its message only when there is no block.
    void draw(const std::vector<std::unique_ptr<PortWorker>>& workers) {
        std::string text = drawn_ > 0 ? "\x1b[" + std::to_string(drawn_) + "A" : "";
        // One column less than the terminal has, because a wrapped line would take two rows and
        // the next draw would move up too few.
        const size_t width = static_cast<size_t>(std::max(terminalWidth() - 1, 20));
        for (const auto& worker : workers) {
            std::string line = worker->progressLine();
            if (line.size() > width) {
                line.resize(width);
            }
            text += "\r\x1b[2K" + line + "\n";
        }
        drawn_ = static_cast<int>(workers.size());
        std::fputs(text.c_str(), stderr);
        std::fflush(stderr);
    }

  private:
    int drawn_ = 0;
};

// Characters, as a terminal lines them up, of text oneLine made.
size_t columnsOf(const std::string& text) {
    // Counts every byte except UTF-8 continuation bytes (binary 10xxxxxx), so a two-byte "é" is
    // one column.
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// A mix of results is a failure: one board done and one refused gives kExitFailed, as neither
// status holds for all.
int overallStatus(const std::vector<PortOutcome>& outcomes) {
    const auto all = [&outcomes](int status) {
        return std::all_of(outcomes.begin(), outcomes.end(),
                           [status](const PortOutcome& o) { return o.exitStatus == status; });
    };
    return all(kExitDone) ? kExitDone : all(kExitRefused) ? kExitRefused : kExitFailed;
}

}  // namespace

std::optional<std::string> samePortTwice(const std::vector<std::string>& ports) {
    for (size_t i = 0; i < ports.size(); ++i) {
        for (size_t j = i + 1; j < ports.size(); ++j) {
            if (identityOf(ports[i]) == identityOf(ports[j])) {
                return "'" + ports[i] + "' and '" + ports[j] + "'";
            }
        }
    }
    return std::nullopt;
}

std::string resultTable(const std::vector<PortOutcome>& outcomes) {
    std::vector<std::vector<std::string>> rows{
        {"port", "version", "blocks", "resends", "seconds", "result"}};
    for (const PortOutcome& o : outcomes) {
        rows.push_back(
            {oneLine(o.port), o.firmwareVersion.empty() ? "-" : oneLine(o.firmwareVersion),
             std::to_string(o.blocksSent) + "/" + std::to_string(o.blocksToSend),
             std::to_string(o.resends), twoDecimals(o.seconds), oneLine(resultWords(o))});
    }
    std::vector<size_t> widths(rows.front().size(), 0);
    for (const auto& row : rows) {
        for (size_t column = 0; column < row.size(); ++column) {
            widths[column] = std::max(widths[column], columnsOf(row[column]));
        }
    }
    std::string table;
    for (const auto& row : rows) {
        // Pads each cell to its column's width plus two blanks: "port" above a 12-character path
        // gets 12 - 4 + 2 = 10. The last column is left unpadded, so no row ends in blanks.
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
    ProgressBlock progress;
    QTimer redraw;
    MaybeError recordFailure;
    // Counts all ports before any worker starts, so that one ending at once cannot bring the count
    // to zero while others still wait for their start.
    int running = static_cast<int>(job.ports.size());
    for (const std::string& port : job.ports) {
        // Held by pointer, so that the reference onEnd captures stays valid when the vector grows.
        workers.push_back(std::make_unique<PortWorker>(job.hexPath, port, job.workerOptions,
                                                       job.log, job.workerProgram));
        PortWorker& worker = *workers.back();
        if (job.json) {
            worker.onEvent = [](const QJsonObject&, const std::string& line) {
                std::fwrite(line.data(), 1, line.size(), stdout);
                std::fflush(stdout);
            };
        }
        // As listed before the update: an adapter pulled out is listed no more.
        const SystemPort adapter =
            job.record.wanted() ? describePort(port) : SystemPort{.path = port};
        // `adapter` is captured by value because it ends with this loop pass; what is captured by
        // reference lives until the function returns.
        worker.onEnd = [&worker, &running, &job, &recordFailure, onTerminal, adapter] {
            // The worker's own log, in the log file, holds its result line already.
            if (!onTerminal) {
                printAndRecord(stderr,
                               "kelvarin: " + worker.shownPort() + ": " +
                                   oneLine(worker.outcome.message) + "\n",
                               nullptr);
            }
            // A port whose device never greeted gets no record line. After the first failed append
            // no more are tried, and that first error is the one reported below.
            if (worker.outcome.greeted && !recordFailure) {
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
        stop = QObject::connect(job.interrupts, &Interrupts::interrupted, [&workers] {
            for (const auto& worker : workers) {
                worker->stop();
            }
        });
    }
    if (onTerminal) {
        QObject::connect(&redraw, &QTimer::timeout, [&] { progress.draw(workers); });
        redraw.start(kRedrawMs);
        progress.draw(workers);
    }
    for (const auto& worker : workers) {
        worker->start();
    }
    // A worker may already have ended inside start(). An exit() called before exec() has no
    // effect, so entering the loop with nothing left running would wait forever.
    if (running > 0) {
        QCoreApplication::exec();
    }
    redraw.stop();
    // The slot refers to the local `workers`, while the Interrupts object belongs to the caller
    // and can outlive them.
    QObject::disconnect(stop);
    if (onTerminal) {
        // The timer may not have fired since the last worker ended, so this draw shows the final
        // state.
        progress.draw(workers);
    }

    std::vector<PortOutcome> outcomes;
    for (const auto& worker : workers) {
        outcomes.push_back(worker->outcome);
    }
    // A signal outranks the boards' results: Ctrl-C gives 128 + 2 = 130 even if every board was
    // done.
    int status = Interrupts::requested() ? Interrupts::exitStatus() : overallStatus(outcomes);
    if (recordFailure) {
        job.log.print(stderr, "kelvarin: " + recordFailure->description + "\n");
        status = kExitFailed;
    }
    const auto done = std::count_if(outcomes.begin(), outcomes.end(),
                                    [](const PortOutcome& o) { return o.exitStatus == kExitDone; });
    // With JSON the table moves to stderr, to keep stdout readable line by line as JSON.
    std::FILE* tableStream = job.json ? stderr : stdout;
    job.log.print(tableStream, resultTable(outcomes));
    std::fflush(tableStream);
    for (const auto& worker : workers) {
        if (worker->outcome.exitStatus != kExitDone && !worker->logTail().empty()) {
            std::fprintf(stderr, "\n%s, the end of its log:\n%s\n", worker->shownPort().c_str(),
                         lastLines(worker->logTail(), kLogTailLines).c_str());
        }
    }
    if (job.expectedBoards && done < *job.expectedBoards) {
        job.log.print(stderr, "kelvarin: " + std::to_string(done) + " of " +
                                  std::to_string(*job.expectedBoards) +
                                  " expected boards were updated\n");
        // Only success is turned into failure here; a refused file or a signal keeps its more
        // telling status. With two boards done and three expected, kExitDone becomes kExitFailed.
        status = status == kExitDone ? kExitFailed : status;
    }
    // Comes last because the steps above can still change the status it reports.
    if (job.json) {
        JsonObject summary = jsonEvent("summary", "flash");
        summary.outcome(status)
            .number("ports", static_cast<int64_t>(outcomes.size()))
            .number("portsDone", done);
        if (job.expectedBoards) {
            summary.number("expected", *job.expectedBoards);
        }
        printJsonLine(summary);
    }
    return status;
}

}  // namespace kelvarin
