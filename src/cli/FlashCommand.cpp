/*
 * Updates the firmware of one board, or hands several boards to a runner that the caller passes
 * in. runFlash parses and checks the options, checks the file early when a CRC is expected, finds
 * the ports, and then either builds a ManyPortsJob or calls runUpdate on a single front end. In
 * runUpdate the core converts the file and greets the device, and the transfer then runs on the Qt
 * event loop until FlashProgress ends that loop with an exit status. Signals and a supervisor's
 * stop both arrive through Interrupts. One UpdateOutcome, corrected for record and log failures,
 * supplies the JSON result and the exit status.
 */
#include "cli/FlashCommand.h"

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>

#include "app/ConvertFile.h"
#include "cli/CliFrontEnd.h"
#include "cli/FlashJson.h"
#include "commandkit/CommandFiles.h"
#include "commandkit/CommandPrologue.h"
#include "commandkit/Options.h"
#include "commandkit/PortDescription.h"
#include "commandkit/WorkerEvents.h"
#include "core/Hex.h"
#include "platform/Console.h"
#include "platform/qt/Interrupts.h"
#include "platform/qt/SupervisorMessages.h"
#include "report/BoardRecord.h"
#include "report/CommandLog.h"
#include "report/ExitStatus.h"
#include "report/UpdateOutcome.h"

namespace kelvarin {

namespace {

std::string minutesAndSeconds(double seconds) {
    // Rounds to the nearest second: 89.6 becomes 90 and prints 01:30. Minutes are not folded into
    // hours, so 6000 seconds print 100:00.
    const int whole = static_cast<int>(seconds + 0.5);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d", whole / 60, whole % 60);
    return text;
}

// A progress line on stderr when it is a terminal, JSON lines when asked for; the exit
// status when done.
class FlashProgress : public TransferObserver {
  public:
    // json may be null, which means no JSON lines. The log is held by reference and has to outlive
    // this object.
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
            // The drawn line has no line end of its own, so this closes it before the result is
            // printed.
            std::fputc('\n', stderr);
        }
        log_.print(stderr, "kelvarin: " + describeResult(report) + "\n");
        // The status given here is what exec() returns in runTransfer.
        QCoreApplication::exit(report.outcome == TransferReport::Outcome::Done ? kExitDone
                                                                               : kExitFailed);
    }

  private:
    void draw(const TransferReport& report) {
        const double elapsed = report.seconds;
        // At least 1, so that an image with no blocks does not divide by zero.
        const int total = std::max(report.blocksToSend, 1);
        const double done = static_cast<double>(report.blocksSent) / total;
        // Assumes the remaining blocks go at the average speed so far: 25 of 100 blocks in 30 s
        // gives 30 / 0.25 - 30 = 90 s left. Before the first block there is no speed to go by, and
        // 0 is shown.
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

// temp.bin that cannot be written is a file of the command's, as --log and --record, not the
// HEX file's fault.
int exitStatusBeforeTransfer(const CoreStatus& core) {
    // Both tests are needed: an unusable file counts as refused, unless the reason is the image
    // file, which is an ordinary failure. Every other outcome is a failure too. runUpdate replaces
    // this status once a transfer has started.
    const bool refused = core.firmwareOutcome == NewFirmware::Outcome::FileNotUsable &&
                         core.firmwareReason != FailureReason::ImageFile;
    return refused ? kExitRefused : kExitFailed;
}

// --port auto --all: the USB serial ports whose device answers, found before any update
// starts, so that the scan's greetings are over when the workers open the ports.
std::vector<std::string> answeringAutomaticPorts(std::chrono::milliseconds wait, bool json,
                                                 CommandLog& log, int expected) {
    // Local to this function, so the scanner and its core are gone before the caller starts any
    // worker.
    CliFrontEnd scanner(PortChoice{.automatic = true}, json ? stderr : stdout, log.file());
    scanner.waitForDevice(wait);
    std::vector<std::string> ports = scanner.answeringAutomaticPorts(static_cast<size_t>(expected));
    if (ports.empty() && json) {
        printAutomaticPortFailure("flash", scanner);
    }
    return ports;
}

ManyPortsJob manyPortsJob(const FlashRequest& request, const std::vector<std::string>& ports,
                          std::chrono::milliseconds wait, bool json, CommandLog& log,
                          RecordFile& record) {
    // Spells this command's own options out again as arguments for the workers. Options left at
    // their defaults are not passed on.
    ManyPortsJob job{
        .hexPath = request.hexPath, .ports = ports, .json = json, .log = log, .record = record};
    if (request.allowOutside) {
        job.workerOptions.push_back("--allow-outside");
    }
    if (request.expectedCrc) {
        job.workerOptions.insert(job.workerOptions.end(),
                                 {"--expect-crc", HexString(*request.expectedCrc, 8)});
    }
    if (wait > std::chrono::milliseconds::zero()) {
        // --wait is given in seconds: 1500 ms becomes "1.500000". A zero wait is left out, which
        // is the case after an --all scan.
        job.workerOptions.insert(job.workerOptions.end(),
                                 {"--wait", std::to_string(wait.count() / 1000.0)});
    }
    return job;
}

// A file refused before any port is touched, as every other refusal of flash tells it: started
// and result for each port, named as its update would name it, and the summary after several.
void printRefusalBeforeAnyPort(const std::vector<std::string>& ports, const FlashRequest& request,
                               const UpdateFileCheck& check, std::optional<int> expectedBoards,
                               CommandLog& log) {
    std::vector<std::optional<PortChoice>> choices;
    for (const std::string& port : ports) {
        choices.push_back(portChoice(port));
    }
    if (choices.empty()) {
        // Without --port the list is empty; one choice with no value makes the loop below run once
        // and report the stored port.
        choices.emplace_back();  // the stored choice
    }
    for (const std::optional<PortChoice>& choice : choices) {
        // An automatic choice is named by its keyword, since finding the real port would mean
        // greeting boards. For the others a temporary front end works out the device name, with
        // its log on stderr to keep stdout for the JSON lines.
        const std::string port =
            choice && choice->automatic
                ? std::string(kAutomaticPort)
                : CliFrontEnd(choice, stderr, log.file()).core().status().device;
        FlashJson events(port, request.hexPath);
        events.started();
        events.result({.port = port,
                       .blocksToSend = check.blocksToSend,
                       .reason = check.reason,
                       .exitStatus = kExitRefused,
                       .message = *check.refusal});
    }
    if (ports.size() > 1) {
        printFlashSummary(kExitRefused, ports.size(), 0, expectedBoards);
    }
}

// A worker's stop, as its supervisor asks it on stdin: the worker stops as SIGTERM would stop it,
// at once while it waits for its board, but a running update only when asked to stop that too.
// Only the worker knows whether its update has begun, so the race between the supervisor's
// view of it and the update request is decided here.
class SupervisorStop {
  public:
    // A stop can arrive in two ways: as a signal while the event loop runs, and through the core's
    // stop request while it does not. Both end in take(), so the same rule applies to each.
    SupervisorStop(Interrupts& interrupts, Controller& core)
        : interrupts_(interrupts), core_(core) {
        QObject::connect(&messages_, &SupervisorMessages::stopAsked,
                         [this](SupervisorMessages::Stop how) { take(how); });
        // The wait for the board does not return to the event loop: it asks.
        core.setStopRequest([this] {
            // Taken before the answer is read, so a stop that has just been asked for already
            // counts in this poll.
            take(messages_.asked());
            return Interrupts::requested();
        });
    }

  private:
    void take(SupervisorMessages::Stop how) {
        // Stop::Now always applies, while Stop::BeforeUpdate applies only as long as no transfer
        // has started.
        const bool updating =
            core_.status().firmwareOutcome == NewFirmware::Outcome::TransferStarted;
        const bool stops = how == SupervisorMessages::Stop::Now ||
                           (how == SupervisorMessages::Stop::BeforeUpdate && !updating);
        // Once an interrupt is pending, further requests are ignored, so repeated polls of the
        // same message do not count it again. It is noted before the signal is emitted, because
        // the connected slots read the state of Interrupts.
        if (stops && !Interrupts::requested()) {
            Interrupts::noteSupervisorStop();
            emit interrupts_.interrupted(Interrupts::count());
        }
    }

    Interrupts& interrupts_;
    Controller& core_;
    SupervisorMessages messages_;
};

}  // namespace

int runFlash(int argc, char** argv, ManyPortsRunner runOnManyPorts) {
    std::vector<std::string> ports;
    FlashRequest request;
    bool json = false;
    bool allAnswering = false;
    std::optional<int> expectedBoards;
    std::chrono::milliseconds wait{0};
    CommandLog log;
    RecordFile record;
    const Option options[] = {
        portsOption(ports),
        flagOption("--all", allAnswering,
                   "with --port auto: update every USB serial port whose device answers, at once"),
        expectBoardsOption(expectedBoards,
                           "with --port auto --all: keep greeting, within --wait, until N boards "
                           "(1 to 1000) answer; fewer than N updated is a failure (exit 1)"),
        waitOption(wait),
        flagOption("--allow-outside", request.allowOutside,
                   "flash anyway when the file has program code above 0xF7FF; the code at "
                   "0xF800 and above is not sent"),
        expectCrcOption(request.expectedCrc),
        recordOption(record),
        jsonOption(json),
        logOption(log)};
    const CommandSyntax syntax{
        .command = "flash",
        .options = options,
        .words = {1, 1, "one HEX file"},
        .usage = "FILE.hex",
        .summary =
            "Update the board's firmware with FILE.hex: the file is checked whole, the "
            "device greeted, every block sent and acknowledged, then the end frame.",
        .exitStatus = kDeviceExitStatus};
    // Captures by reference: the lambda is built before parsing but called by openCommand, when
    // the options have their values. Once all four checks pass, --expect implies --all, and --all
    // implies that auto is the one port given.
    const auto portsFitTogether = [&ports, &allAnswering, &expectedBoards]() -> MaybeError {
        if (const auto twice = samePortTwice(ports)) {
            return PlatformError{0, "the same port is given twice: " + *twice};
        }
        const bool automatic = std::find(ports.begin(), ports.end(), kAutomaticPort) != ports.end();
        if (ports.size() > 1 && automatic) {
            return PlatformError{0, "--port auto takes no other --port"};
        }
        if (allAnswering && !automatic) {
            return PlatformError{0, "--all goes with --port auto"};
        }
        if (expectedBoards && !allAnswering) {
            return PlatformError{0, "--expect goes with --port auto --all"};
        }
        return std::nullopt;
    };
    const OpenedCommand opened = openCommand({.syntax = syntax,
                                              .log = log,
                                              .port = &ports,
                                              .record = &record,
                                              .jsonResult = &json,
                                              .usageCheck = portsFitTogether,
                                              .tempImage = TempImage::WrittenInWorkingFolder},
                                             argc, argv);
    if (opened.ended) {
        return *opened.ended;
    }
    request.hexPath = opened.words.front();
    // Has to exist before any CliFrontEnd, including the temporary ones made while a refusal is
    // printed.
    QCoreApplication app(argc, argv);
    // With --expect-crc the file is checked before any port is touched, a scan's greetings
    // included: a line set up for other firmware must not even greet its boards.
    if (request.expectedCrc) {
        const UpdateFileCheck check = checkFileBeforeAnyPort(request, log);
        if (check.refusal) {
            if (json) {
                printRefusalBeforeAnyPort(ports, request, check, expectedBoards, log);
            }
            return kExitRefused;
        }
    }
    // Created before the scan, so that a signal during it can be told from boards that do not
    // answer. It also outlives the supervisor below, which keeps a reference to it.
    Interrupts interrupts;
    if (allAnswering) {
        ports = answeringAutomaticPorts(wait, json, log, expectedBoards.value_or(1));
        if (ports.empty()) {
            return Interrupts::requested() ? Interrupts::exitStatus() : kExitFailed;
        }
        wait = std::chrono::milliseconds::zero();  // each of them has just answered
    }
    // --all goes to the runner even when a single board answered, so its output does not depend on
    // how many were found.
    if (ports.size() > 1 || allAnswering) {
        ManyPortsJob job = manyPortsJob(request, ports, wait, json, log, record);
        job.interrupts = &interrupts;
        job.expectedBoards = expectedBoards;
        return runOnManyPorts(job);
    }
    const std::optional<PortChoice> port = ports.empty() ? std::nullopt : portChoice(ports.front());
    CliFrontEnd frontEnd(port, json ? stderr : stdout, log.file());
    std::unique_ptr<SupervisorStop> supervisor;
    // Set up before the port is settled, because waiting for the board polls the stop request
    // installed here.
    if (startedBySupervisor()) {
        supervisor = std::make_unique<SupervisorStop>(interrupts, frontEnd.core());
    }
    frontEnd.waitForDevice(wait);
    if (!frontEnd.settleAutomaticPort()) {
        if (json) {
            printAutomaticPortFailure("flash", frontEnd);
        }
        return Interrupts::requested() ? Interrupts::exitStatus() : kExitFailed;
    }
    // Built only now, since --port auto has no device name until it is settled. The optional lives
    // to the end of the function, so the pointer passed to runUpdate stays valid.
    std::optional<FlashJson> events;
    if (json) {
        events.emplace(frontEnd.core().status().device, request.hexPath);
    }
    return runUpdate(frontEnd, request,
                     {.log = log,
                      .json = events ? &*events : nullptr,
                      .record = &record,
                      .interrupts = &interrupts});
}

namespace {

// What the update came to, once it has ended: the one account the JSON result line and the
// record both tell.
UpdateOutcome outcomeOf(const CoreStatus& core, int exitStatus,
                        std::optional<FailureReason> reason) {
    const TransferReport& report = core.transfer;
    // Without a transfer the block count comes from the converted image and greeted keeps its
    // default, which makes runUpdate write no board record.
    if (core.firmwareOutcome != NewFirmware::Outcome::TransferStarted) {
        return {.port = core.device,
                .firmwareVersion = core.firmwareVersion,
                .blocksToSend = core.imageBlocks,  // what the converted file holds
                .reason = reason,
                .exitStatus = exitStatus,
                .message = core.firmwareFailure};
    }
    return {.port = core.device,
            .firmwareVersion = core.firmwareVersion,
            .greeted = true,
            .blocksSent = report.blocksSent,
            .blocksToSend = report.blocksToSend,
            .resends = report.resends,
            .seconds = report.seconds,
            .imageCrc = report.imageCrc,
            .reason = reason,
            .exitStatus = exitStatus,
            .message = describeResult(report)};
}

constexpr const char* kStoppedUpdate =
    ": the update stopped without its end frame; the board stays in its boot loader and can be "
    "updated again\n";

// The transfer runs on the event loop's ticks; a signal stops it as a lost port would.
int runTransfer(Controller& core, Interrupts* interrupts) {
    const TransferReport& report = core.status().transfer;
    // A transfer may be over before the event loop starts. An exit() called before exec() does not
    // stop the later loop, so waiting here would never end; the status is taken from the report
    // instead.
    if (report.outcome != TransferReport::Outcome::Running) {
        return report.outcome == TransferReport::Outcome::Done ? kExitDone : kExitFailed;
    }
    QMetaObject::Connection stop;
    if (interrupts != nullptr) {
        // The slot asks the core to stop but does not leave the loop itself; exec() returns when
        // transferEnded calls exit.
        stop = QObject::connect(interrupts, &Interrupts::interrupted, [&core] {
            core.interruptUpdate("interrupted by " + Interrupts::lastSignalName());
        });
    }
    const int status = QCoreApplication::exec();
    // The slot refers to the core, so it must not stay connected to an Interrupts object that may
    // live longer. With no connection made, this does nothing.
    QObject::disconnect(stop);
    return status;
}

}  // namespace

// Expects a front end whose port is already settled. The steps depend on their order: the observer
// is set before the update starts, the outcome is built after it has ended, and the JSON result
// comes last, so that it carries the same exit status as the return value.
int runUpdate(CliFrontEnd& frontEnd, const FlashRequest& request, const UpdateOutputs& outputs) {
    Controller& core = frontEnd.core();
    FlashProgress progress(console::isTerminal(stderr), outputs.log, outputs.json);
    core.setTransferObserver(&progress);
    if (outputs.json) {
        outputs.json->started();
    }
    const bool recording = outputs.record != nullptr && outputs.record->wanted();
    const SystemPort adapter =
        recording ? describePort(core.status().device) : SystemPort{.path = core.status().device};
    core.updateFirmware({.hexPath = request.hexPath,
                         .sendWithoutOutside = frontEnd.allowOutsideAnswer(request.allowOutside),
                         .expectedCrc = request.expectedCrc});
    // Holds only if no transfer started; otherwise runTransfer supplies the status.
    int status = exitStatusBeforeTransfer(core.status());
    const bool transferred = core.status().firmwareOutcome == NewFirmware::Outcome::TransferStarted;
    if (transferred) {
        if (outputs.json) {
            outputs.json->greeted(core.status());
        }
        status = runTransfer(core, outputs.interrupts);
    }
    // progress is a local object, so the core has to let go of it before this function returns.
    core.setTransferObserver(nullptr);
    std::optional<FailureReason> reason =
        status == kExitDone ? std::nullopt : core.status().updateReason();
    // A signal that comes after a completed update changes nothing: the board has its firmware,
    // and the run still counts as done.
    if (Interrupts::requested() && status != kExitDone) {
        status = Interrupts::exitStatus();
        reason = FailureReason::Interrupted;
        outputs.log.print(stderr, "kelvarin: interrupted by " + Interrupts::lastSignalName() +
                                      (transferred ? kStoppedUpdate : ": no update was started\n"));
    }
    UpdateOutcome outcome = outcomeOf(core.status(), status, reason);
    // Only a board that was greeted gets a record, whether its update succeeded or not.
    if (outcome.greeted && recording) {
        const BoardRecord board = boardRecordOf(outcome, "flash", request.hexPath, adapter);
        if (const MaybeError error = outputs.record->append(board)) {
            outputs.log.print(stderr, "kelvarin: " + error->description + "\n");
            // A record that cannot be written turns a success into a failure, but an update that
            // had already failed keeps its own status and reason.
            if (outcome.exitStatus == kExitDone) {
                outcome.exitStatus = kExitFailed;
                outcome.reason = FailureReason::RecordFile;
            }
        }
    }
    // Tested after the last line has been logged, so that a failed write of any of them counts. A
    // record failure found above keeps its reason, because the status is no longer kExitDone.
    if (outputs.log.writeFailed() && outcome.exitStatus == kExitDone) {
        outcome.exitStatus = kExitFailed;
        outcome.reason = FailureReason::LogFile;
    }
    if (outputs.json) {
        outputs.json->result(outcome);
    }
    return outcome.exitStatus;
}

}  // namespace kelvarin
