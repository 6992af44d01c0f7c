/*
 * Updates board after board on many ports at once, with a separate worker process for each.
 * runStation() checks the HEX file once and hands its checksum to a Station, which lists the ports
 * on a timer and keeps a Slot for each path it has seen. A new port gets a worker. Once a greeted
 * board's result is counted and recorded, a BoardWatch waits for the next board on that port. An
 * interrupt or a failed record sets stopping_, and the event loop ends when no worker is running.
 * The summary then decides the exit status.
 */
#include "cli/StationCommand.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QTimer>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ConvertFile.h"
#include "cli/BoardRecord.h"
#include "cli/CommandLine.h"
#include "cli/CommandLog.h"
#include "cli/FlashCommand.h"
#include "cli/Interrupts.h"
#include "cli/JsonLines.h"
#include "cli/Options.h"
#include "cli/PortWatch.h"
#include "cli/PortWorker.h"
#include "cli/PortsCommand.h"
#include "cli/StationView.h"
#include "core/Hex.h"
#include "platform/qt/QtPortList.h"

namespace kelvarin {

namespace {

// A port that appears or goes is noticed within a second.
constexpr int kListEveryMs = 500;
// Five redraws a second. Slot states change in between without drawing anything themselves.
constexpr int kRedrawMs = 200;
// A worker greets until its board answers, however long that takes.
constexpr const char* kWorkerWaitSeconds = "86400";

// What a station was started with, once its file was checked.
struct StationSetup {
    std::string hexPath;
    // The image every board is sent: each worker refuses a file that has changed since.
    uint32_t imageCrc = 0;
    bool allowOutside = false;
    std::vector<std::string> patterns;
    bool json = false;
    std::optional<int> expectedBoards;  // --expect N: fewer boards done is a failure
};

// "the port was lost (...)" out of "update failed: the port was lost (...); 3 of 50 blocks ...".
std::string failureReason(const std::string& message) {
    constexpr std::string_view kPrefix = "update failed: ";
    std::string reason = message.starts_with(kPrefix) ? message.substr(kPrefix.size()) : message;
    // The cut falls at the first "; " that a digit follows, so one inside the reason survives.
    // From "a; b; 3 of 50 blocks" the first is passed over, as "b" follows it, and the second
    // leaves "a; b".
    for (size_t cut = reason.find("; "); cut != std::string::npos;
         cut = reason.find("; ", cut + 1)) {
        // A message may end in "; " with nothing after it to test. The cast is needed because
        // isdigit() is undefined for negative values, which a plain char can have outside ASCII.
        if (cut + 2 < reason.size() && std::isdigit(static_cast<unsigned char>(reason[cut + 2]))) {
            return reason.substr(0, cut);
        }
    }
    return reason;
}

// Each slot goes round a cycle: its port appears, a worker greets and updates a board, a watch
// waits for the board to be swapped, and a new worker starts. Worker callbacks, timers and
// interrupts move it along, and maybeFinish() is where they all meet when the station ends.
class Station {
  public:
    // The setup, log and record are held by reference and have to outlive the station. The timers
    // are only connected here; run() starts them.
    Station(const StationSetup& setup, CommandLog& log, RecordFile& record, Interrupts& interrupts)
        : setup_(setup),
          log_(log),
          record_(record),
          view_(StationView::make(setup.json, log)),
          watch_(setup.patterns, listSystemPorts) {
        QObject::connect(&listTimer_, &QTimer::timeout, [this] { listPorts(); });
        QObject::connect(&redrawTimer_, &QTimer::timeout, [this] { redraw(); });
        QObject::connect(&interrupts, &Interrupts::interrupted,
                         [this](int count) { interrupted(count); });
    }

    // Until Ctrl-C or SIGTERM and the updates then running; the exit status.
    int run() {
        // Ports already plugged in are picked up at once instead of at the first timer tick.
        listPorts();
        listTimer_.start(kListEveryMs);
        redrawTimer_.start(kRedrawMs);
        redraw();
        QCoreApplication::exec();
        // The last states may be newer than the last timed redraw, so the view is drawn once more
        // before it is closed.
        redrawTimer_.stop();
        redraw();
        view_->finish();
        return summary();
    }

  private:
    // One port the station has seen, and the board on it.
    struct Slot {
        // The path in here is the slot's key: find() compares it, and one path keeps one slot
        // however often it comes and goes.
        SystemPort port;
        bool present = true;
        std::string state;
        // Kept after it ends, with its outcome, until the next worker replaces it. So a worker
        // being set does not mean that it is running.
        std::unique_ptr<PortWorker> worker;
        // Set once a board's result is in, and dropped when the port goes, the next board arrives
        // or the station stops starting boards.
        std::unique_ptr<BoardWatch> watch;
        int done = 0;
        int failed = 0;
    };

    JsonObject eventLine(const char* event, const Slot& slot) const {
        JsonObject object = jsonEvent(event, "station");
        object.text("port", slot.port.path);
        return object;
    }

    void listPorts() {
        std::vector<std::string> present;
        for (const SystemPort& port : watch_.presentPorts()) {
            present.push_back(port.path);
            Slot* slot = find(port.path);
            // Three cases: a path never seen gets a slot, a path that had gone is treated as newly
            // appeared, and one still there only has its identity filled in. On a return the port
            // data is replaced whole, since another adapter may now hold the same path.
            if (slot == nullptr) {
                slots_.push_back(std::make_unique<Slot>());
                slot = slots_.back().get();
                slot->port = port;
                appeared(*slot);
            } else if (!slot->present) {
                slot->port = port;
                slot->present = true;
                appeared(*slot);
            } else {
                learnIdentity(slot->port, port);
            }
        }
        for (const auto& slot : slots_) {
            // The check on present reports a removal once. Without it, each later listing would
            // report the same missing port again.
            if (slot->present &&
                std::find(present.begin(), present.end(), slot->port.path) == present.end()) {
                gone(*slot);
            }
        }
    }

    Slot* find(const std::string& path) {
        for (const auto& slot : slots_) {
            if (slot->port.path == path) {
                return slot.get();
            }
        }
        return nullptr;
    }

    void appeared(Slot& slot) {
        const SystemPort& port = slot.port;
        const std::string name = adapterName(port);
        view_->event(port.path, name.empty() ? "appeared" : "appeared (" + name + ")",
                     eventLine("appeared", slot)
                         .textOrNull("byId", nonEmpty(port.byId))
                         .textOrNull("serialNumber", nonEmpty(port.serialNumber))
                         .textOrNull("vid", jsonId(port.vendorId))
                         .textOrNull("pid", jsonId(port.productId)));
        // The worker starts after the event is shown, so "appeared" comes before anything the
        // worker reports.
        startWorker(slot);
    }

    void gone(Slot& slot) {
        // Cleared first because onWorkerEnd() reads it to tell a removed port from one that is
        // waiting for a board.
        slot.present = false;
        slot.watch.reset();
        // A board that never answered had nothing started; one being updated fails on its own.
        if (slot.worker && slot.worker->running() && !slot.worker->outcome.greeted) {
            slot.worker->stop();
        }
        // A worker still running keeps its state on show; onWorkerEnd() sets the final one, such
        // as "done (removed)".
        if (!slot.worker || !slot.worker->running()) {
            slot.state = "removed";
        }
        view_->event(slot.port.path, "removed", eventLine("gone", slot));
    }

    void startWorker(Slot& slot) {
        // Reached while stopping when a watch reports a new board; the slot then just waits.
        if (stopping_) {
            slot.state = "waiting";
            return;
        }
        std::vector<std::string> options = {"--wait", kWorkerWaitSeconds, "--expect-crc",
                                            HexString(setup_.imageCrc, 8)};
        if (setup_.allowOutside) {
            options.push_back("--allow-outside");
        }
        // The former worker is destroyed here and the new one has an outcome of its own, so block
        // counts and the greeted mark do not carry over from the last board.
        slot.worker = std::make_unique<PortWorker>(setup_.hexPath, slot.port.path, options, log_);
        PortWorker& worker = *slot.worker;
        // The callbacks hold a reference to the slot, which stays good because slots are allocated
        // one by one and not removed while the station runs.
        worker.onEvent = [this, &slot](const QJsonObject& event, const std::string&) {
            onWorkerEvent(slot, event);
        };
        worker.onEnd = [this, &slot] { onWorkerEnd(slot); };
        slot.state = "greeting";
        // In a group of its own the worker does not get the terminal's Ctrl-C, so the first one
        // can let running updates finish.
        worker.start(true);
    }

    void onWorkerEvent(Slot& slot, const QJsonObject& event) {
        // The worker has already merged this event into its outcome, so the figures here are
        // current.
        const PortOutcome& outcome = slot.worker->outcome;
        const QString kind = event.value("event").toString();
        if (kind == "greeted") {
            slot.state = "updating 0%";
            view_->event(slot.port.path,
                         outcome.firmwareVersion.empty()
                             ? "greeted"
                             : "greeted, firmware " + outcome.firmwareVersion,
                         eventLine("greeted", slot)
                             .textOrNull("firmwareVersion", nonEmpty(outcome.firmwareVersion)));
        } else if (kind == "progress" && outcome.blocksToSend > 0) {
            // The total is above zero here, so the division is sound: 12 of 50 blocks shows as
            // "updating 24%".
            slot.state =
                "updating " + std::to_string(outcome.blocksSent * 100 / outcome.blocksToSend) + "%";
            view_->progress(eventLine("progress", slot)
                                .number("blocksSent", outcome.blocksSent)
                                .number("blocksToSend", outcome.blocksToSend)
                                .number("resends", outcome.resends)
                                .seconds("seconds", outcome.seconds));
        }
    }

    void onWorkerEnd(Slot& slot) {
        const PortOutcome outcome = slot.worker->outcome;
        // A worker that was never greeted had no board, so nothing is counted, recorded or
        // watched.
        if (!outcome.greeted) {
            // No board answered: the port went, or the station is ending.
            slot.state = slot.present ? "waiting" : "removed";
            maybeFinish();
            return;
        }
        if (slot.present) {
            refreshIdentity(slot);
        }
        // Any status but kExitDone makes this a failed board, and the result event gives
        // kExitFailed in place of the worker's own code.
        const bool done = outcome.exitStatus == kExitDone;
        // The conditional picks the counter itself, not a copy, so the increment lands in the slot
        // and, on the next line, in the station's total.
        ++(done ? slot.done : slot.failed);
        ++(done ? boardsDone_ : boardsFailed_);
        slot.state = done ? "done" : "FAILED: " + failureReason(outcome.message);
        if (!slot.present) {
            slot.state += " (removed)";
        }
        view_->event(slot.port.path, (done ? "done: " : "FAILED: ") + outcome.message,
                     eventLine("result", slot)
                         .outcome(done ? kExitDone : kExitFailed)
                         .reason(outcome.reason)
                         .text("message", outcome.message)
                         .textOrNull("firmwareVersion", nonEmpty(outcome.firmwareVersion))
                         .number("blocksSent", outcome.blocksSent)
                         .number("blocksToSend", outcome.blocksToSend)
                         .number("resends", outcome.resends)
                         .seconds("seconds", outcome.seconds)
                         .textOrNull("imageCrc32", outcome.imageCrc ? std::optional(HexString(
                                                                          *outcome.imageCrc, 8))
                                                                    : std::nullopt),
                     true);
        recordBoard(slot, outcome);
        if (slot.present) {
            watchBoard(slot);
        }
        // The worker has stopped counting as running before this callback, so the last one to end
        // while stopping closes the station here.
        maybeFinish();
    }

    // The record names the adapter as listed now, should udev have published more of it since.
    void refreshIdentity(Slot& slot) {
        for (const SystemPort& port : watch_.presentPorts()) {
            if (port.path == slot.port.path) {
                learnIdentity(slot.port, port);
            }
        }
    }

    void recordBoard(const Slot& slot, const PortOutcome& outcome) {
        // After one failure no further record is tried, and the first error is the one kept for
        // the summary.
        if (recordFailure_) {
            return;
        }
        recordFailure_ =
            record_.append(boardRecordOf(outcome, "station", setup_.hexPath, slot.port));
        if (recordFailure_) {
            log_.print(stderr, "kelvarin: " + recordFailure_->description +
                                   "; no new board starts, the updates running finish\n");
            stopStartingBoards();
        }
    }

    // The board stays until it has gone: its port went, or it stopped answering for a while
    // and a device answered again (a board swapped behind a fixed adapter).
    void watchBoard(Slot& slot) {
        slot.watch = std::make_unique<BoardWatch>(slot.port.path);
        // The watch stays alive after this signal, because it still has to report the arrival of
        // the next board.
        QObject::connect(slot.watch.get(), &BoardWatch::boardLeft, [this, &slot] {
            slot.state = "waiting";
            view_->event(slot.port.path, "the board has gone", eventLine("left", slot));
        });
        QObject::connect(slot.watch.get(), &BoardWatch::boardArrived, [this, &slot] {
            // The watch is in the middle of emitting this signal, so it is deleted later from the
            // event loop. Deleting it here would destroy the sender under its own call. Releasing
            // it first also leaves the slot without a watch.
            slot.watch.release()->deleteLater();
            startWorker(slot);
        });
    }

    void interrupted(int count) {
        if (count == 1) {
            log_.print(stderr,
                       "kelvarin: stopping: no new board starts; the updates running "
                       "finish (" +
                           Interrupts::lastSignalName() + " again stops them)\n");
            stopStartingBoards();
            return;
        }
        // From the second signal on, updates under way are stopped too; stop() does nothing for
        // workers that have ended.
        for (const auto& slot : slots_) {
            if (slot->worker) {
                slot->worker->stop();
            }
        }
    }

    void stopStartingBoards() {
        // Set before anything else and not cleared again: startWorker() refuses from now on, and
        // maybeFinish() acts only once it is set. With the list timer stopped, ports that come or
        // go are no longer noticed.
        stopping_ = true;
        listTimer_.stop();
        for (const auto& slot : slots_) {
            slot->watch.reset();
            // Workers still greeting would wait up to a day for a board, so they are stopped.
            // Those already greeted run on to their result.
            if (slot->worker && slot->worker->running() && !slot->worker->outcome.greeted) {
                slot->worker->stop();
            }
        }
        // With no worker running, no onWorkerEnd() would follow to end the loop, so the check is
        // also made here.
        maybeFinish();
    }

    void maybeFinish() {
        if (!stopping_) {
            return;
        }
        for (const auto& slot : slots_) {
            if (slot->worker && slot->worker->running()) {
                return;
            }
        }
        // This only makes exec() return in run(), which ignores the value; summary() works out the
        // real exit status.
        QCoreApplication::exit(0);
    }

    std::string countLine() const {
        return "boards: " + std::to_string(boardsDone_) + " done, " +
               std::to_string(boardsFailed_) + " failed";
    }

    void redraw() {
        std::vector<StationRow> rows;
        for (const auto& slot : slots_) {
            rows.push_back({slot->port.path, adapterName(slot->port), slot->state});
        }
        view_->show(rows, countLine());
    }

    int summary() {
        int status = boardsFailed_ == 0 ? kExitDone : kExitFailed;
        std::string text = countLine() + "\n";
        std::vector<JsonObject> ports;
        for (const auto& slot : slots_) {
            text += "  " + slot->port.path + ": " + std::to_string(slot->done) + " done, " +
                    std::to_string(slot->failed) + " failed\n";
            ports.push_back(JsonObject()
                                .text("port", slot->port.path)
                                .number("boardsDone", slot->done)
                                .number("boardsFailed", slot->failed));
        }
        if (recordFailure_) {
            text += "kelvarin: " + recordFailure_->description + "\n";
            status = kExitFailed;
        }
        // Counts successful updates, so a board updated twice counts twice. With 10 expected, 9
        // done and none failed, the status is still a failure.
        if (setup_.expectedBoards && boardsDone_ < *setup_.expectedBoards) {
            text += "kelvarin: " + std::to_string(boardsDone_) + " of " +
                    std::to_string(*setup_.expectedBoards) + " expected boards were updated\n";
            status = kExitFailed;
        }
        // With --json the readable summary goes to stderr and the summary event to stdout, where
        // the other JSON lines go.
        log_.print(setup_.json ? stderr : stdout, text);
        if (setup_.json) {
            JsonObject line = jsonEvent("summary", "station");
            line.outcome(status)
                .number("boardsDone", boardsDone_)
                .number("boardsFailed", boardsFailed_)
                .objects("ports", ports);
            if (setup_.expectedBoards) {
                line.number("expected", *setup_.expectedBoards);
            }
            printJsonLine(line);
        }
        return status;
    }

    const StationSetup& setup_;
    CommandLog& log_;
    RecordFile& record_;
    std::unique_ptr<StationView> view_;
    PortWatch watch_;
    QTimer listTimer_;
    QTimer redrawTimer_;
    // Held by pointer so that a slot keeps its address when the vector grows; worker and watch
    // callbacks refer to slots directly.
    std::vector<std::unique_ptr<Slot>> slots_;
    bool stopping_ = false;
    int boardsDone_ = 0;
    int boardsFailed_ = 0;
    MaybeError recordFailure_;
};

}  // namespace

int runStation(int argc, char** argv) {
    StationSetup setup;
    std::optional<uint32_t> expectedCrc;
    CommandLog log;
    RecordFile record;
    const Option options[] = {{.name = "--port",
                               .letter = 'p',
                               .takesValue = true,
                               .expected = "a device path or a glob pattern",
                               .apply =
                                   [&setup](const std::string& value) {
                                       setup.patterns.push_back(value);
                                       return !value.empty();
                                   },
                               .value = "PATTERN",
                               .help = "watch only what PATTERN names: a device path or a glob "
                                       "pattern (/dev/serial/by-id/usb-FTDI_*), USB or not",
                               .defaultValue = "every USB serial port",
                               .repeatable = true},
                              flagOption("--allow-outside", setup.allowOutside,
                                         "flash anyway when the file has program code above "
                                         "0xF7FF; the code at 0xF800 and above is not sent"),
                              expectCrcOption(expectedCrc),
                              expectBoardsOption(setup.expectedBoards,
                                                 "require N boards by the end: fewer done is a "
                                                 "failure (exit 1)"),
                              record.option(),
                              jsonOption(setup.json,
                                         "print a JSON line per event on stdout (appeared, "
                                         "greeted, progress, result, left, gone, summary)"),
                              log.option()};
    const CommandSyntax syntax{
        .command = "station",
        .options = options,
        .words = {1, 1, "one HEX file"},
        .usage = "FILE.hex",
        .summary =
            "A production station: check FILE.hex once, then update each board as it is "
            "plugged in, each in a worker of its own, until Ctrl-C or SIGTERM (a second "
            "one stops the running updates), then print a summary.",
        .exitStatus =
            "0 no board failed; 1 a board failed, fewer than --expect were done, or the "
            "record could not be written; 2 usage error; 3 the HEX file was refused"};
    const ParsedCommand parsed = parseCommand(syntax, commandArguments(argc, argv));
    if (const auto ended = endAfterParsing(syntax, parsed)) {
        return *ended;
    }
    // The syntax asks for exactly one word, and parsing errors have already ended the command
    // above.
    setup.hexPath = parsed.words.front();
    // Opened before the file check, which is given the log to write to.
    if (!openLogAndRecord(log, record, setup.json, "station")) {
        return kExitFailed;
    }
    const std::optional<UpdateFileCheck> check = checkedBeforeAnyPort(
        "station", {setup.hexPath, setup.allowOutside, expectedCrc}, setup.json, log);
    if (!check) {
        return kExitRefused;
    }
    // Has to be set before the station runs, since each worker is started with it as --expect-crc.
    setup.imageCrc = check->imageCrc;
    // Comes before the station, whose timers and worker processes need the application object.
    QCoreApplication app(argc, argv);
    Interrupts interrupts;
    log.print(stderr, "kelvarin: station: " + setup.hexPath + ", image CRC-32 " +
                          HexString(check->imageCrc, 8) + ", " +
                          std::to_string(check->blocksToSend) +
                          " blocks a board; Ctrl-C ends it once the running updates finish\n");
    // Declared last, so it is destroyed first, while the setup, log and record it refers to still
    // exist.
    Station station(setup, log, record, interrupts);
    return station.run();
}

}  // namespace kelvarin
