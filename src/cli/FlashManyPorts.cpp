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

#include "cli/CommandLine.h"
#include "cli/CommandLog.h"
#include "cli/JsonLines.h"
#include "platform/PortNames.h"

namespace kelvarin {

namespace {

constexpr int kRedrawMs = 100;
constexpr size_t kLogTailBytes = 4096;
constexpr int kLogTailLines = 8;

std::string twoDecimals(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

std::string resultWords(const PortOutcome& outcome) {
    return outcome.exitStatus == kExitDone
               ? "done"
               : std::string(outcomeName(outcome.exitStatus)) + ": " + outcome.message;
}

// The last lines of a worker's log, for a port that did not get done.
std::string lastLines(const std::string& text, int count) {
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

int terminalWidth() {
    struct winsize size {};
    constexpr int kUsualWidth = 80;
    return ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col
                                                                           : kUsualWidth;
}

// One port's worker process and what it has reported so far.
class PortWorker {
  public:
    PortWorker(const ManyPortsJob& job, const std::string& port) : json_(job.json), log_(job.log) {
        outcome.port = port;
        outcome.message = "no result";
        QStringList arguments{"flash", QString::fromStdString(job.hexPath), "--port",
                              QString::fromStdString(port), "--json"};
        for (const std::string& option : job.workerOptions) {
            arguments << QString::fromStdString(option);
        }
        process_.setProgram(QCoreApplication::applicationFilePath());
        process_.setArguments(arguments);
        // A command that is ended takes its workers with it, as a single update would end.
        process_.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
        QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] { readEvents(); });
        QObject::connect(&process_, &QProcess::readyReadStandardError, [this] { readLog(); });
        QObject::connect(&process_, &QProcess::finished,
                         [this](int code, QProcess::ExitStatus how) { ended(code, how); });
        QObject::connect(&process_, &QProcess::errorOccurred, [this](QProcess::ProcessError e) {
            if (e == QProcess::FailedToStart) {
                outcome.message =
                    "no worker could be started: " + process_.errorString().toStdString();
                running_ = false;
                onEnd();
            }
        });
    }

    void start() { process_.start(); }
    bool running() const { return running_; }
    const std::string& logTail() const { return tail_; }
    // For the progress block: where the update stands, or how it ended.
    std::string progressLine() const {
        if (!running_) {
            return outcome.port + "  " + resultWords(outcome);
        }
        if (outcome.blocksToSend == 0) {
            return outcome.port + "  connecting";
        }
        const int percent = outcome.blocksSent * 100 / outcome.blocksToSend;
        return outcome.port + "  " + std::to_string(percent) + "%  " +
               std::to_string(outcome.blocksSent) + "/" + std::to_string(outcome.blocksToSend) +
               " blocks  " + std::to_string(outcome.resends) + " resends  " +
               twoDecimals(outcome.seconds) + " s";
    }

    PortOutcome outcome;
    std::function<void()> onEnd;

  private:
    void readEvents() {
        pending_ += process_.readAllStandardOutput().toStdString();
        for (size_t end; (end = pending_.find('\n')) != std::string::npos;) {
            const std::string line = pending_.substr(0, end + 1);
            pending_.erase(0, end + 1);
            take(line);
        }
    }
    void take(const std::string& line) {
        if (json_) {
            std::fwrite(line.data(), 1, line.size(), stdout);
            std::fflush(stdout);
        }
        const QJsonObject event = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
        const auto text = [&event](const char* name) {
            return event.value(name).toString().toStdString();
        };
        if (!text("port").empty()) {
            outcome.port = text("port");
        }
        outcome.blocksSent = event.value("blocksSent").toInt(outcome.blocksSent);
        outcome.blocksToSend = event.value("blocksToSend").toInt(outcome.blocksToSend);
        outcome.resends = event.value("resends").toInt(outcome.resends);
        outcome.seconds = event.value("seconds").toDouble(outcome.seconds);
        if (text("event") == "result") {
            outcome.firmwareVersion = text("firmwareVersion");
            outcome.message = text("message");
            resulted_ = true;
        }
    }
    // The record gets whole lines, each after its port, so that the ports' lines can be
    // told apart in one file.
    void readLog() {
        const std::string arrived = process_.readAllStandardError().toStdString();
        unrecorded_ += arrived;
        for (size_t end; (end = unrecorded_.find('\n')) != std::string::npos;) {
            log_.record(outcome.port + ": " + unrecorded_.substr(0, end) + "\r\n");
            unrecorded_.erase(0, end + 1);
        }
        tail_ += arrived;
        if (tail_.size() > kLogTailBytes) {
            tail_.erase(0, tail_.size() - kLogTailBytes);
        }
    }
    void ended(int code, QProcess::ExitStatus how) {
        readEvents();
        readLog();
        if (!unrecorded_.empty()) {
            log_.record(outcome.port + ": " + unrecorded_ + "\r\n");
            unrecorded_.clear();
        }
        running_ = false;
        outcome.exitStatus = how == QProcess::NormalExit ? code : kExitFailed;
        if (how != QProcess::NormalExit) {
            outcome.message = "the worker was ended by a signal";
        } else if (!resulted_) {
            outcome.message =
                "the worker ended without a result (exit status " + std::to_string(code) + ")";
        }
        onEnd();
    }

    bool json_;
    QProcess process_;
    std::string pending_;
    CommandLog& log_;
    std::string unrecorded_;
    std::string tail_;
    bool running_ = true;
    bool resulted_ = false;
};

// The progress block on a terminal: one line a port, redrawn in place.
class ProgressBlock {
  public:
    void draw(const std::vector<std::unique_ptr<PortWorker>>& workers) {
        std::string text = drawn_ > 0 ? "\x1b[" + std::to_string(drawn_) + "A" : "";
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
        rows.push_back({o.port, o.firmwareVersion.empty() ? "-" : o.firmwareVersion,
                        std::to_string(o.blocksSent) + "/" + std::to_string(o.blocksToSend),
                        std::to_string(o.resends), twoDecimals(o.seconds), resultWords(o)});
    }
    std::vector<size_t> widths(rows.front().size(), 0);
    for (const auto& row : rows) {
        for (size_t column = 0; column < row.size(); ++column) {
            widths[column] = std::max(widths[column], row[column].size());
        }
    }
    std::string table;
    for (const auto& row : rows) {
        for (size_t column = 0; column + 1 < row.size(); ++column) {
            table += row[column] + std::string(widths[column] - row[column].size() + 2, ' ');
        }
        table += row.back() + "\n";
    }
    return table;
}

int runFlashOnManyPorts(const ManyPortsJob& job) {
    const bool onTerminal = isatty(STDERR_FILENO) != 0;
    std::vector<std::unique_ptr<PortWorker>> workers;
    ProgressBlock progress;
    QTimer redraw;
    int running = static_cast<int>(job.ports.size());
    for (const std::string& port : job.ports) {
        workers.push_back(std::make_unique<PortWorker>(job, port));
        PortWorker& worker = *workers.back();
        worker.onEnd = [&worker, &running, &job, onTerminal] {
            const std::string line =
                "kelvarin: " + worker.outcome.port + ": " + worker.outcome.message + "\n";
            if (onTerminal) {
                job.log.record(line);  // the progress block shows it
            } else {
                job.log.print(stderr, line);
            }
            if (--running == 0) {
                QCoreApplication::exit(0);
            }
        };
    }
    if (onTerminal) {
        QObject::connect(&redraw, &QTimer::timeout, [&] { progress.draw(workers); });
        redraw.start(kRedrawMs);
        progress.draw(workers);
    }
    for (const auto& worker : workers) {
        worker->start();
    }
    if (running > 0) {
        QCoreApplication::exec();
    }
    redraw.stop();
    if (onTerminal) {
        progress.draw(workers);
    }

    std::vector<PortOutcome> outcomes;
    for (const auto& worker : workers) {
        outcomes.push_back(worker->outcome);
    }
    const int status = overallStatus(outcomes);
    std::FILE* tableStream = job.json ? stderr : stdout;
    job.log.print(tableStream, resultTable(outcomes));
    std::fflush(tableStream);
    for (const auto& worker : workers) {
        if (worker->outcome.exitStatus != kExitDone && !worker->logTail().empty()) {
            std::fprintf(stderr, "\n%s, the end of its log:\n%s\n", worker->outcome.port.c_str(),
                         lastLines(worker->logTail(), kLogTailLines).c_str());
        }
    }
    if (job.json) {
        const auto done = std::count_if(outcomes.begin(), outcomes.end(), [](const PortOutcome& o) {
            return o.exitStatus == kExitDone;
        });
        printJsonLine(jsonEvent("summary", "flash")
                          .outcome(status)
                          .number("ports", static_cast<int64_t>(outcomes.size()))
                          .number("portsDone", done));
    }
    return status;
}

}  // namespace kelvarin
