#include "cli/FlashCommand.h"

#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "cli/CliFrontEnd.h"
#include "cli/CommandLine.h"
#include "cli/CommandLog.h"
#include "cli/FlashJson.h"
#include "cli/FlashManyPorts.h"
#include "cli/Options.h"

namespace kelvarin {

namespace {

std::string minutesAndSeconds(double seconds) {
    const int whole = static_cast<int>(seconds + 0.5);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d", whole / 60, whole % 60);
    return text;
}

// A progress line on stderr when it is a terminal, JSON lines when asked for; the exit
// status when done.
class FlashProgress : public TransferObserver {
  public:
    FlashProgress(bool show, CommandLog& log, FlashJson* json)
        : show_(show), log_(log), json_(json) {}

    void transferStarted(const TransferReport&) override {}
    void transferProgress(const TransferReport& report) override {
        if (show_) {
            draw(report);
        }
        if (json_) {
            json_->progress(report);
        }
    }
    void transferEnded(const TransferReport& report) override {
        if (show_) {
            draw(report);
            std::fputc('\n', stderr);
        }
        log_.print(stderr, "kelvarin: " + describeResult(report) + "\n");
        QCoreApplication::exit(report.outcome == TransferReport::Outcome::Done ? kExitDone
                                                                               : kExitFailed);
    }

  private:
    void draw(const TransferReport& report) {
        const double elapsed = report.seconds;
        const int total = std::max(report.blocksToSend, 1);
        const double done = static_cast<double>(report.blocksSent) / total;
        const double left = done > 0 ? elapsed / done - elapsed : 0;
        std::fprintf(stderr, "\r%3d%%  %d/%d blocks  %d resends  %s elapsed  %s left ",
                     static_cast<int>(done * 100), report.blocksSent, report.blocksToSend,
                     report.resends, minutesAndSeconds(elapsed).c_str(),
                     minutesAndSeconds(left).c_str());
    }

    bool show_;
    CommandLog& log_;
    FlashJson* json_;
};

int exitStatusBeforeTransfer(NewFirmware::Outcome outcome) {
    return outcome == NewFirmware::Outcome::FileNotUsable ? kExitRefused : kExitFailed;
}

// --port auto --all: the USB serial ports whose device answers, found before any update
// starts, so that the scan's greetings are over when the workers open the ports.
std::vector<std::string> answeringAutomaticPorts(std::chrono::milliseconds wait, bool json,
                                                 CommandLog& log) {
    CliFrontEnd scanner(PortChoice{.automatic = true}, json ? stderr : stdout, log.file());
    scanner.waitForDevice(wait);
    std::vector<std::string> ports = scanner.answeringAutomaticPorts();
    if (ports.empty() && json) {
        printAutomaticPortFailure("flash", scanner.automaticPortFailure());
    }
    return ports;
}

}  // namespace

int runFlash(int argc, char** argv) {
    std::vector<std::string> ports;
    bool allowOutside = false;
    bool json = false;
    bool allAnswering = false;
    std::chrono::milliseconds wait{0};
    CommandLog log;
    const Option options[] = {
        portsOption(ports),         flagOption("--allow-outside", allowOutside),
        flagOption("--json", json), flagOption("--all", allAnswering),
        waitOption(wait),           log.option()};
    const CommandSyntax syntax{
        .command = "flash", .options = options, .words = {1, 1, "one HEX file"}};
    const ParsedCommand parsed = parseCommand(syntax, commandArguments(argc, argv));
    if (parsed.error) {
        return usageError(syntax, *parsed.error);
    }
    const std::string& hexPath = parsed.words.front();
    if (const auto twice = samePortTwice(ports)) {
        return usageError(syntax, PlatformError{0, "the same port is given twice: " + *twice});
    }
    const bool automatic = std::find(ports.begin(), ports.end(), kAutomaticPort) != ports.end();
    if (ports.size() > 1 && automatic) {
        return usageError(syntax, PlatformError{0, "--port auto takes no other --port"});
    }
    if (allAnswering && !automatic) {
        return usageError(syntax, PlatformError{0, "--all goes with --port auto"});
    }
    if (!log.open()) {
        return kExitFailed;
    }
    QCoreApplication app(argc, argv);
    if (allAnswering) {
        ports = answeringAutomaticPorts(wait, json, log);
        if (ports.empty()) {
            return kExitFailed;
        }
        wait = std::chrono::milliseconds::zero();  // each of them has just answered
    }
    if (ports.size() > 1 || allAnswering) {
        ManyPortsJob job{.hexPath = hexPath, .ports = ports, .json = json, .log = log};
        if (allowOutside) {
            job.workerOptions.push_back("--allow-outside");
        }
        if (wait > std::chrono::milliseconds::zero()) {
            job.workerOptions.insert(job.workerOptions.end(),
                                     {"--wait", std::to_string(wait.count() / 1000.0)});
        }
        return runFlashOnManyPorts(job);
    }
    const std::optional<PortChoice> port = ports.empty() ? std::nullopt : portChoice(ports.front());
    CliFrontEnd frontEnd(port, json ? stderr : stdout, log.file());
    frontEnd.waitForDevice(wait);
    if (!frontEnd.settleAutomaticPort()) {
        if (json) {
            printAutomaticPortFailure("flash", frontEnd.automaticPortFailure());
        }
        return kExitFailed;
    }
    const UpdateRequest request{hexPath, allowOutside};
    if (!json) {
        return runUpdate(frontEnd, request, log);
    }
    FlashJson events(frontEnd.core().status().device, hexPath);
    return runUpdate(frontEnd, request, log, &events);
}

int runUpdate(CliFrontEnd& frontEnd, const UpdateRequest& request, CommandLog& log,
              FlashJson* json) {
    FlashProgress progress(isatty(STDERR_FILENO) != 0, log, json);
    frontEnd.core().setTransferObserver(&progress);
    if (json) {
        json->started();
    }
    frontEnd.core().updateFirmware(request.hexPath,
                                   frontEnd.allowOutsideAnswer(request.allowOutside));
    const CoreStatus core = frontEnd.core().status();
    int status = exitStatusBeforeTransfer(core.firmwareOutcome);
    if (core.firmwareOutcome == NewFirmware::Outcome::TransferStarted) {
        const TransferReport& report = core.transfer;
        status = report.outcome == TransferReport::Outcome::Running
                     ? QCoreApplication::exec()
                     : (report.outcome == TransferReport::Outcome::Done ? kExitDone : kExitFailed);
    }
    frontEnd.core().setTransferObserver(nullptr);
    if (json) {
        json->result(status, frontEnd.core().status());
    }
    return status;
}

}  // namespace kelvarin
