#include "fleet/StationCommand.h"

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ConvertFile.h"
#include "commandkit/CommandFiles.h"
#include "commandkit/CommandPrologue.h"
#include "commandkit/FlashRequest.h"
#include "commandkit/Options.h"
#include "commandkit/WorkerEvents.h"
#include "core/Hex.h"
#include "fleet/PortWatch.h"
#include "fleet/PortWorker.h"
#include "fleet/StationView.h"
#include "platform/BoardLock.h"
#include "platform/PathPatterns.h"
#include "platform/PortNames.h"
#include "platform/qt/Interrupts.h"
#include "platform/qt/PortEvents.h"
#include "platform/qt/QtPortList.h"
#include "platform/qt/SystemSerialControl.h"
#include "report/BoardRecord.h"
#include "report/CommandLog.h"
#include "report/CommandOutputs.h"
#include "report/ExitStatus.h"
#include "report/JsonLines.h"
#include "report/Terminal.h"

namespace kelvarin {

namespace {

// Changes told within this of each other are looked at in one listing.
constexpr std::chrono::milliseconds kListingBurst{20};
// A worker greets until its board answers, however long that takes.
constexpr const char* kWorkerWaitSeconds = "86400";

// A port choice of the one-board commands: as a pattern it would name a file in the working
// folder that is not there, and the station would watch nothing, for ever.
bool isPortChoice(const std::string& value) {
    const auto digits = [](std::string_view text) {
        return !text.empty() && std::all_of(text.begin(), text.end(),
                                            [](unsigned char c) { return std::isdigit(c) != 0; });
    };
    std::string lower = value;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower == kAutomaticPort || digits(value) ||
           (lower.rfind("com", 0) == 0 && digits(std::string_view(lower).substr(3)));
}

// What --port takes, where ports are named COMn and elsewhere.
constexpr const char* kComPortsOrPaths =
    "a COM port, COM ports with wildcards (COM*), or a path or pattern of paths; auto and port "
    "numbers are for flash, query and monitor";
constexpr const char* kPathsOrPatterns =
    "a device path or a glob pattern; auto, COMn and port numbers are for flash, query and "
    "monitor";

// A relative pattern, anchored in the working folder: the workers, the watches and the records
// then name each port by a path that holds wherever it is used. The folder's name is matched as
// it is, whatever glob characters it holds.
std::string anchored(const std::string& pattern) {
    if (portsAreComNames() && isComPattern(pattern)) {
        return pattern;
    }
    return path_patterns::anchoredInWorkingFolder(pattern);
}

// What a station was started with, once its file was checked.
struct StationOptions {
    std::string hexPath;
    // The image every board is sent: each worker refuses a file that has changed since.
    uint32_t imageCrc = 0;
    bool allowOutside = false;
    std::vector<std::string> patterns;
    bool json = false;
    std::optional<int> expectedBoards;  // --expect N: fewer boards done is a failure
};

// The station's hands on the world: a worker process a board's update, a greeting watch a
// board updated, a board's lock while its board is there. Their events go to the model; what
// ended is deleted once back in the loop.
class ProcessHands : public StationHands {
  public:
    ProcessHands(const StationOptions& options, CommandLog& log, Clock& clock)
        : options_(options), log_(log), clock_(clock) {
        sweep_.setSingleShot(true);
        QObject::connect(&sweep_, &QTimer::timeout, [this] {
            std::vector<std::shared_ptr<void>> ended;
            ended.swap(retired_);
        });
    }

    void connect(Station& station, std::function<void()> afterEvent) {
        station_ = &station;
        afterEvent_ = std::move(afterEvent);
    }

    // The board is ours once its lock is; then its port is tried, so that one that cannot be
    // opened is said at once rather than greeted in vain for ever.
    BoardClaim take(BoardId board, const std::string& port) override {
        if (locks_.count(board) == 0) {
            std::variant<BoardLock, BoardHolder> taken = BoardLock::take(port);
            if (const auto* holder = std::get_if<BoardHolder>(&taken)) {
                return BoardHeld{holderWords(*holder)};
            }
            locks_.emplace(board, std::move(std::get<BoardLock>(taken)));
        }
        SystemSerialControl trial;
        if (const MaybeError refused = trial.open(port, LineSettings{})) {
            return PortRefused{refused->number == kOpenAccessRefused ? FailureReason::Permission
                                                                     : FailureReason::CannotOpen,
                               refused->description};
        }
        trial.close();
        return BoardTaken{};
    }

    void release(BoardId board) override { locks_.erase(board); }

    void startWorker(RunId id, const std::string& port) override {
        std::vector<std::string> workerOptions = {"--wait", kWorkerWaitSeconds, "--expect-crc",
                                                  HexString(options_.imageCrc, 8)};
        if (options_.allowOutside) {
            workerOptions.push_back("--allow-outside");
        }
        auto worker = std::make_unique<PortWorker>(options_.hexPath, port, workerOptions, log_);
        PortWorker& started = *worker;
        started.onEvent = [this, id](const WorkerEvent& event) {
            if (const auto* greeted = std::get_if<worker_event::Greeted>(&event)) {
                post(station_event::WorkerGreeted{id, greeted->firmwareVersion});
            } else if (const auto* progress = std::get_if<worker_event::Progress>(&event)) {
                post(station_event::WorkerProgress{id, progress->blocksSent, progress->blocksToSend,
                                                   progress->resends, progress->seconds});
            }
        };
        started.onEnd = [this, id, &started] {
            retire(workers_, id.board);
            post(station_event::WorkerEnded{id, started.outcome});
        };
        workers_[id.board] = std::move(worker);
        started.start();
    }

    void stopWorker(RunId id, WorkerStop how) override {
        if (PortWorker* worker = running(id)) {
            worker->stop(how);
        }
    }

    void killWorker(RunId id) override {
        if (PortWorker* worker = running(id)) {
            worker->kill();
        }
    }

    void startWatch(RunId id, const std::string& port, WatchFrom from) override {
        auto watch = std::make_unique<BoardWatch>(port, from, clock_);
        QObject::connect(watch.get(), &BoardWatch::boardLeft,
                         [this, id] { post(station_event::BoardLeft{id}); });
        QObject::connect(watch.get(), &BoardWatch::boardArrived,
                         [this, id] { post(station_event::BoardArrived{id}); });
        watches_[id.board] = std::move(watch);
    }

    void stopWatch(RunId id) override { retire(watches_, id.board); }

    void remind(RunId id, Reminder what, std::chrono::milliseconds when) override {
        const auto after = std::max(when - clock_.now(), std::chrono::milliseconds::zero());
        QTimer::singleShot(after, &sweep_, [this, id, what] {
            post(station_event::Remind{id, what});
        });
    }

    // Many boards plugged at once raise a burst of changes: one listing takes them all.
    void listPortsSoon() {
        if (listingDue_) {
            return;
        }
        listingDue_ = true;
        QTimer::singleShot(kListingBurst, [this] {
            listingDue_ = false;
            listPorts();
        });
    }

    // What the workers said before the ports are listed comes first: a board that greeted
    // and then lost its port is updating, not greeting, when its port is seen gone.
    void listPorts() {
        std::vector<PortWorker*> all;
        for (const auto& [board, worker] : workers_) {
            all.push_back(worker.get());
        }
        for (PortWorker* worker : all) {
            worker->readPending();
        }
        post(station_event::PortsChanged{});
    }

    // A signal, or stdout closed: the first lets the running updates finish, the next stops
    // them.
    void stopAsked(station_event::StopCause cause) {
        post(station_event::Interrupted{++stops_, cause});
    }

    void post(const StationEvent& event) {
        station_->handle(event);
        afterEvent_();
    }

  private:
    PortWorker* running(RunId id) {
        const auto found = workers_.find(id.board);
        return found == workers_.end() ? nullptr : found->second.get();
    }

    // Nothing is deleted while its own handler runs: it goes at the next turn of the loop, or
    // with the hands when the loop has ended first. Never with a posted event: Qt deletes those
    // left over while it holds its event queue's lock, and a QObject deleted then waits for
    // that lock for ever (seen: a station hung after its summary).
    template <typename T>
    void retire(std::map<BoardId, std::unique_ptr<T>>& running, BoardId board) {
        const auto found = running.find(board);
        if (found == running.end()) {
            return;
        }
        retired_.push_back(std::shared_ptr<T>(found->second.release()));
        running.erase(found);
        sweep_.start(0);
    }

    const StationOptions& options_;
    CommandLog& log_;
    Clock& clock_;  // the station's, so that its watches and reminders keep the same time
    Station* station_ = nullptr;
    std::function<void()> afterEvent_;
    bool listingDue_ = false;
    int stops_ = 0;
    std::map<BoardId, BoardLock> locks_;
    std::map<BoardId, std::unique_ptr<PortWorker>> workers_;
    std::map<BoardId, std::unique_ptr<BoardWatch>> watches_;
    std::vector<std::shared_ptr<void>> retired_;
    QTimer sweep_;
};

// Until Ctrl-C or SIGTERM and the updates then running; the exit status.
int runStationLoop(const StationOptions& options, CommandLog& log, RecordFile& record,
                   Interrupts& interrupts) {
    PortWatch ports(options.patterns, listSystemPorts);
    SteadyClock clock;
    ProcessHands hands(options, log, clock);
    const std::unique_ptr<StationView> view = makeStationView(stationViewKind(options.json), log);
    Station station({.hexPath = options.hexPath, .expectedBoards = options.expectedBoards}, ports,
                    hands, record, clock, *view);
    // stdout's reader gone (`station --json | head -n 1`): the station stops as on SIGTERM,
    // its records and its summary on stderr unharmed.
    bool outputClosed = false;
    takeClosedStdoutAsStop();
    const auto endWhenFinished = [&station, &hands, &outputClosed, &options] {
        if (options.json && !outputClosed && std::ferror(stdout) != 0) {
            outputClosed = true;
            hands.stopAsked(station_event::StopCause::OutputClosed);
            return;
        }
        if (station.finished()) {
            QCoreApplication::exit(0);
        }
    };
    hands.connect(station, endWhenFinished);
    // The ports are listed when something says they may have changed, never on a timer.
    PortEvents portEvents({.folders = [&ports] { return ports.foldersToWatch(); },
                           .pollWithoutUdev = options.patterns.empty()});
    if (portEvents.systemSource() == PortEvents::SystemSource::Poll) {
        log.record(
            "kelvarin: station: udev is not running here: the USB serial ports in /dev are "
            "looked for every second\n");
    }
    QObject::connect(&portEvents, &PortEvents::changed, [&hands] { hands.listPortsSoon(); });
    QObject::connect(&interrupts, &Interrupts::interrupted, [&hands](int) {
        hands.stopAsked(Interrupts::lastSignal() == SIGINT ? station_event::StopCause::CtrlC
                        : Interrupts::lastWasHangup()      ? station_event::StopCause::Hangup
                                                           : station_event::StopCause::Terminate);
    });
    hands.post(station_event::PortsChanged{});
    portEvents.watchFolders();  // with the folders of the devices just found
    if (!station.finished()) {
        QCoreApplication::exec();
    }
    printStationSummary(station, options.json, log, options.json ? stderr : stdout);
    return station.exitStatus();
}

}  // namespace

int runStation(int argc, char** argv) {
    StationOptions setup;
    std::optional<uint32_t> expectedCrc;
    CommandLog log;
    RecordFile record;
    const Option options[] = {{.name = "--port",
                               .letter = 'p',
                               .takesValue = true,
                               .expected = portsAreComNames() ? kComPortsOrPaths : kPathsOrPatterns,
                               .apply =
                                   [&setup](const std::string& value) {
                                       setup.patterns.push_back(anchored(value));
                                       if (portsAreComNames() && isComPattern(value)) {
                                           return true;
                                       }
                                       return !value.empty() && !isPortChoice(value);
                                   },
                               .value = "PATTERN",
                               .help = "watch only what PATTERN names: a device path or a glob "
                                       "pattern (/dev/serial/by-id/usb-FTDI_*), USB or not; a "
                                       "relative one is taken from the working folder",
                               .defaultValue = "every USB serial port",
                               .repeatable = true},
                              flagOption("--allow-outside", setup.allowOutside,
                                         "flash anyway when the file has program code above "
                                         "0xF7FF; the code at 0xF800 and above is not sent"),
                              expectCrcOption(expectedCrc),
                              expectBoardsOption(setup.expectedBoards,
                                                 "require N boards (1 to 1000) by the end: fewer "
                                                 "done is a failure (exit 1)"),
                              recordOption(record),
                              jsonOption(setup.json,
                                         "print a JSON line per event on stdout (appeared, "
                                         "greeted, progress, result, left, gone, summary)"),
                              logOption(log)};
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
    const OpenedCommand opened = openCommand({.syntax = syntax,
                                              .log = log,
                                              .record = &record,
                                              .jsonResult = &setup.json,
                                              .tempImage = TempImage::WrittenInWorkingFolder},
                                             argc, argv);
    if (opened.ended) {
        return *opened.ended;
    }
    setup.hexPath = opened.words.front();
    const std::optional<UpdateFileCheck> check = acceptFileOrPrintRefusal(
        "station", {setup.hexPath, setup.allowOutside, expectedCrc}, setup.json, log);
    if (!check) {
        return kExitRefused;
    }
    setup.imageCrc = check->imageCrc;
    QCoreApplication app(argc, argv);
    Interrupts interrupts;
    log.print(stderr, "kelvarin: station: " + oneLine(setup.hexPath) + ", image CRC-32 " +
                          HexString(check->imageCrc, 8) + ", " +
                          std::to_string(check->blocksToSend) +
                          " blocks a board; Ctrl-C ends it once the running updates finish\n");
    return runStationLoop(setup, log, record, interrupts);
}

}  // namespace kelvarin
