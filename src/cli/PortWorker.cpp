/*
 * Runs one `flash` command as a child process for one port and turns what it prints into a
 * PortOutcome. JSON lines on the child's stdout pass through readEvents() to take(), which updates
 * the outcome before onEvent hears of the line. Its stderr passes through readLog() into the
 * shared command log. When the process finishes, ended() drains both streams, settles the exit
 * status and message, and then calls onEnd. The work is driven by QProcess signals, so the owner
 * needs a running Qt event loop and has to set onEnd before start().
 */
#include "cli/PortWorker.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QJsonDocument>
#include <csignal>
#include <cstdio>

#include "cli/CommandLine.h"
#include "cli/CommandLog.h"
#include "cli/JsonLines.h"

namespace kelvarin {

namespace {

constexpr size_t kLogTailBytes = 4096;

std::string twoDecimals(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

}  // namespace

// Gives "done" for success, otherwise the outcome's name and message joined by ": ". A message
// that came with a success is left out.
std::string resultWords(const PortOutcome& outcome) {
    return outcome.exitStatus == kExitDone
               ? "done"
               : std::string(outcomeName(outcome.exitStatus)) + ": " + outcome.message;
}

PortWorker::PortWorker(const std::string& hexPath, const std::string& port,
                       const std::vector<std::string>& options, CommandLog& log,
                       const std::string& program)
    : log_(log) {
    outcome.port = port;
    // Stands until a result line, a failed start or the end of the process puts another message in
    // its place.
    outcome.message = "no result";
    QStringList arguments{"flash", QString::fromStdString(hexPath), "--port",
                          QString::fromStdString(port), "--json"};
    for (const std::string& option : options) {
        arguments << QString::fromStdString(option);
    }
    // With no program named, the worker is this same executable run again with `flash`.
    // applicationFilePath() needs a QCoreApplication to exist by then.
    process_.setProgram(program.empty() ? QCoreApplication::applicationFilePath()
                                        : QString::fromStdString(program));
    process_.setArguments(arguments);
    QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] { readEvents(); });
    QObject::connect(&process_, &QProcess::readyReadStandardError, [this] { readLog(); });
    QObject::connect(&process_, &QProcess::finished,
                     [this](int code, QProcess::ExitStatus how) { ended(code, how); });
    QObject::connect(&process_, &QProcess::errorOccurred, [this](QProcess::ProcessError e) {
        // QProcess does not emit finished for a process that never started, so onEnd has to be
        // called from here. Other errors are passed over: a crash also emits finished, and
        // handling it here as well would call onEnd twice.
        if (e == QProcess::FailedToStart) {
            outcome.message = "no worker could be started: " + process_.errorString().toStdString();
            running_ = false;
            onEnd();
        }
    });
}

void PortWorker::start(bool ownGroup) {
    // A command that is ended takes its workers with it, as a single update would end.
    process_.setChildProcessModifier([ownGroup] {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (ownGroup) {
            setpgid(0, 0);
        }
    });
    process_.start();
}

void PortWorker::stop() {
    // This only asks, with SIGTERM, and returns at once. The worker counts as running until
    // ended() has been called.
    if (running_ && process_.state() != QProcess::NotRunning) {
        process_.terminate();
    }
}

std::string PortWorker::progressLine() const {
    if (!running_) {
        return outcome.port + "  " + resultWords(outcome);
    }
    // Until a block total is known there is nothing to divide by, so the port shows as connecting.
    if (outcome.blocksToSend == 0) {
        return outcome.port + "  connecting";
    }
    // Whole percent, rounded down: 2 of 3 blocks gives 200 / 3 = 66.
    const int percent = outcome.blocksSent * 100 / outcome.blocksToSend;
    return outcome.port + "  " + std::to_string(percent) + "%  " +
           std::to_string(outcome.blocksSent) + "/" + std::to_string(outcome.blocksToSend) +
           " blocks  " + std::to_string(outcome.resends) + " resends  " +
           twoDecimals(outcome.seconds) + " s";
}

void PortWorker::readEvents() {
    pending_ += process_.readAllStandardOutput().toStdString();
    // Output arrives in arbitrary pieces, so only lines closed by a newline are taken. From "A\nB"
    // the line "A\n" is handled, and "B" stays in pending_ until its end arrives.
    for (size_t end; (end = pending_.find('\n')) != std::string::npos;) {
        const std::string line = pending_.substr(0, end + 1);
        pending_.erase(0, end + 1);
        take(line);
    }
}

void PortWorker::take(const std::string& line) {
    const QJsonObject event = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
    const auto text = [&event](const char* name) {
        return event.value(name).toString().toStdString();
    };
    if (!text("port").empty()) {
        outcome.port = text("port");
    }
    // The present value is passed as the default, so an event without one of these fields leaves
    // the last known figure alone.
    outcome.blocksSent = event.value("blocksSent").toInt(outcome.blocksSent);
    outcome.blocksToSend = event.value("blocksToSend").toInt(outcome.blocksToSend);
    outcome.resends = event.value("resends").toInt(outcome.resends);
    outcome.seconds = event.value("seconds").toDouble(outcome.seconds);
    const std::string kind = text("event");
    if (kind == "greeted") {
        outcome.greeted = true;
        outcome.firmwareVersion = text("firmwareVersion");
    } else if (kind == "result") {
        outcome.firmwareVersion = text("firmwareVersion");
        outcome.message = text("message");
        // The checksum is read as hexadecimal, so "0000001F" gives 31. Missing or unreadable text
        // gives no value, which stays distinct from a checksum of zero.
        bool ok = false;
        const uint32_t crc = QString::fromStdString(text("imageCrc32")).toUInt(&ok, 16);
        outcome.imageCrc = ok ? std::optional(crc) : std::nullopt;
        resulted_ = true;
    }
    if (onEvent) {
        onEvent(event, line);
    }
}

// The record gets whole lines, each after its port, so that the ports' lines can be told
// apart in one file.
void PortWorker::readLog() {
    const std::string arrived = process_.readAllStandardError().toStdString();
    unrecorded_ += arrived;
    for (size_t end; (end = unrecorded_.find('\n')) != std::string::npos;) {
        log_.record(outcome.port + ": " + unrecorded_.substr(0, end) + "\r\n");
        unrecorded_.erase(0, end + 1);
    }
    tail_ += arrived;
    // Only the newest 4096 bytes are kept: at 5000 bytes the first 904 are dropped.
    if (tail_.size() > kLogTailBytes) {
        tail_.erase(0, tail_.size() - kLogTailBytes);
    }
}

void PortWorker::ended(int code, QProcess::ExitStatus how) {
    // Output still unread may hold the result line, so both streams are drained before resulted_
    // and the message are judged.
    readEvents();
    readLog();
    if (!unrecorded_.empty()) {
        log_.record(outcome.port + ": " + unrecorded_ + "\r\n");
        unrecorded_.clear();
    }
    running_ = false;
    // The code means something only after a normal exit; a worker ended by a signal counts as
    // failed whatever it holds.
    outcome.exitStatus = how == QProcess::NormalExit ? code : kExitFailed;
    if (how != QProcess::NormalExit) {
        outcome.message = "the worker was ended by a signal";
    } else if (!resulted_) {
        outcome.message =
            "the worker ended without a result (exit status " + std::to_string(code) + ")";
    }
    // Said by the worker when it gave a result; the command adds a line of its own otherwise.
    if (!resulted_) {
        log_.record("kelvarin: " + outcome.port + ": " + outcome.message + "\r\n");
    }
    onEnd();
}

}  // namespace kelvarin
