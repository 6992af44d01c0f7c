#include "fleet/Station.h"

#include <algorithm>
#include <set>

#include "report/ExitStatus.h"

namespace kelvarin {

namespace se = station_event;

// One adapter, whatever names it has now, and what runs on it.
struct Station::Board {
    BoardId id = 0;
    std::string port;                // the name its worker and watch use
    std::string device;              // the device node its names resolve to
    std::vector<std::string> names;  // its names there now; none: it has gone
    std::set<std::string> knownNames;
    SystemPort adapter{};
    BoardState state = BoardState::Waiting;
    int run = 0;  // the worker or watch now running on it, if any
    bool workerRunning = false;
    // It went and came back while its worker ran: whatever came back gets an update of its own.
    bool backDuringRun = false;
    bool watchRunning = false;
    UpdateOutcome progress{};  // the running update's version and counts
    std::optional<std::chrono::milliseconds> lastProgress{};
    std::optional<FailureReason> reason{};
    int done = 0;
    int failed = 0;

    bool present() const { return !names.empty(); }
    RunId runId() const { return {id, run}; }
};

namespace {

// Takes what a later listing knows of the adapter: udev publishes a by-id link and a serial
// number after the device node.
void learnIdentity(SystemPort& known, const SystemPort& fresh) {
    for (auto field : {&SystemPort::byId, &SystemPort::description, &SystemPort::manufacturer,
                       &SystemPort::serialNumber}) {
        if (!(fresh.*field).empty()) {
            known.*field = fresh.*field;
        }
    }
    for (auto field : {&SystemPort::vendorId, &SystemPort::productId}) {
        if (fresh.*field) {
            known.*field = fresh.*field;
        }
    }
}

// Only a serial number tells two adapters of one make apart.
bool sameUsbIdentity(const SystemPort& a, const SystemPort& b) {
    return !a.serialNumber.empty() && a.serialNumber == b.serialNumber &&
           a.vendorId == b.vendorId && a.productId == b.productId;
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

Station::Station(StationSetup setup, StationPorts& ports, StationHands& hands,
                 BoardRecords& records, Clock& clock, StationView& view)
    : setup_(std::move(setup)),
      ports_(ports),
      hands_(hands),
      records_(records),
      clock_(clock),
      view_(view) {}

Station::~Station() = default;

void Station::handle(const StationEvent& event) {
    std::visit(
        [this](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, se::PortsChanged>) {
                portsChanged();
            } else if constexpr (std::is_same_v<E, se::WorkerGreeted>) {
                greeted(e);
            } else if constexpr (std::is_same_v<E, se::WorkerProgress>) {
                progress(e);
            } else if constexpr (std::is_same_v<E, se::WorkerEnded>) {
                workerEnded(e);
            } else if constexpr (std::is_same_v<E, se::BoardLeft>) {
                boardLeft(e);
            } else if constexpr (std::is_same_v<E, se::BoardArrived>) {
                boardArrived(e);
            } else if constexpr (std::is_same_v<E, se::Interrupted>) {
                interrupted(e);
            }
        },
        event);
    redraw();
}

// ---- the ports

void Station::portsChanged() {
    if (stopping_) {
        return;  // no board starts any more; those running end by themselves
    }
    matchNames(ports_.list());
}

void Station::matchNames(const std::vector<ListedPort>& listed) {
    // Each board keeps the names that still resolve to its device; one whose device is there
    // again is back.
    std::vector<Board*> wentAway;
    std::vector<Board*> cameBack;
    for (const auto& board : boards_) {
        const bool wasPresent = board->present();
        board->names.clear();
        for (const ListedPort& port : listed) {
            if (port.device == board->device && !contains(board->names, port.path)) {
                board->names.push_back(port.path);
                board->knownNames.insert(port.path);
                learnIdentity(board->adapter, port.adapter);
            }
        }
        if (wasPresent != board->present()) {
            (wasPresent ? wentAway : cameBack).push_back(board.get());
        }
    }
    for (Board* board : wentAway) {
        gone(*board);
    }
    for (Board* board : cameBack) {
        if (!contains(board->names, board->port)) {
            board->port = board->names.front();
        }
        appeared(*board);
    }
    // Names of devices no board has: a board back, or a new one. Two names of one device
    // (a by-id link and its node) are one board.
    for (const ListedPort& port : listed) {
        const bool known = std::any_of(boards_.begin(), boards_.end(),
                                       [&port](const auto& b) { return b->device == port.device; });
        if (known) {
            continue;
        }
        std::vector<ListedPort> sameDevice;
        for (const ListedPort& other : listed) {
            if (other.device == port.device) {
                sameDevice.push_back(other);
            }
        }
        Board* board = boardFor(port, sameDevice);
        const bool back = board != nullptr;
        if (!back) {
            boards_.push_back(std::make_unique<Board>());
            board = boards_.back().get();
            board->id = static_cast<BoardId>(boards_.size() - 1);
            board->port = port.path;
        }
        board->device = port.device;
        for (const ListedPort& name : sameDevice) {
            board->names.push_back(name.path);
            board->knownNames.insert(name.path);
            learnIdentity(board->adapter, name.adapter);
        }
        if (!contains(board->names, board->port)) {
            board->port = board->names.front();
        }
        appeared(*board);
    }
}

// The board that a device new to the station is: one that went, by its adapter's USB identity
// or by a name it had; none for a board never seen.
Station::Board* Station::boardFor(const ListedPort& port,
                                  const std::vector<ListedPort>& sameDevice) {
    for (const auto& board : boards_) {
        if (!board->present() && sameUsbIdentity(board->adapter, port.adapter)) {
            return board.get();
        }
    }
    for (const auto& board : boards_) {
        if (board->present()) {
            continue;
        }
        for (const ListedPort& name : sameDevice) {
            if (board->knownNames.count(name.path) != 0) {
                return board.get();
            }
        }
    }
    return nullptr;
}

void Station::appeared(Board& board) {
    view_.tell(news(StationNews::Kind::Appeared, board));
    switch (board.state) {
        case BoardState::Waiting:
        case BoardState::Removed:
        case BoardState::Done:
        case BoardState::Failed:
            startWorker(board);
            return;
        case BoardState::Greeting:
        case BoardState::Updating:
        case BoardState::Stopping:
            // Still running from before it went: a new update starts only once it has ended.
            board.backDuringRun = true;
            return;
    }
}

void Station::gone(Board& board) {
    switch (board.state) {
        case BoardState::Greeting:
            // No board answered there: nothing to finish.
            hands_.stopWorker(board.runId(), StopSignal::Terminate);
            board.state = BoardState::Stopping;
            break;
        case BoardState::Updating:
        case BoardState::Stopping:
            // The update ends by itself, with its own result: the port was lost, or it was not.
            break;
        case BoardState::Done:
        case BoardState::Failed:
        case BoardState::Waiting:
            if (board.watchRunning) {
                hands_.stopWatch(board.runId());
                board.watchRunning = false;
            }
            board.state = BoardState::Removed;
            break;
        case BoardState::Removed:
            break;
    }
    view_.tell(news(StationNews::Kind::Gone, board));
}

// ---- a board's update

void Station::startWorker(Board& board) {
    if (stopping_) {
        board.state = BoardState::Waiting;
        return;
    }
    ++board.run;
    board.state = BoardState::Greeting;
    board.workerRunning = true;
    board.backDuringRun = false;
    board.progress = UpdateOutcome{.port = board.port};
    board.lastProgress.reset();
    board.reason.reset();
    hands_.startWorker(board.runId(), board.port);
}

void Station::startWatch(Board& board, BoardState state) {
    board.state = state;
    if (stopping_ || !board.present()) {
        board.state = board.present() ? state : BoardState::Removed;
        return;
    }
    ++board.run;
    board.watchRunning = true;
    hands_.startWatch(board.runId(), board.port,
                      state == BoardState::Waiting ? StationHands::WatchFrom::NoBoard
                                                   : StationHands::WatchFrom::BoardThere);
}

Station::Board* Station::current(RunId id) {
    if (id.board < 0 || id.board >= static_cast<BoardId>(boards_.size())) {
        return nullptr;
    }
    Board* board = boards_[static_cast<size_t>(id.board)].get();
    return board->run == id.run ? board : nullptr;
}

void Station::greeted(const se::WorkerGreeted& event) {
    Board* board = current(event.id);
    if (board == nullptr || !board->workerRunning) {
        return;
    }
    board->progress.greeted = true;
    board->progress.firmwareVersion = event.firmwareVersion;
    // A worker asked to stop as its board answered still ends with a result.
    board->state = BoardState::Updating;
    view_.tell(news(StationNews::Kind::Greeted, *board));
}

void Station::progress(const se::WorkerProgress& event) {
    Board* board = current(event.id);
    if (board == nullptr || board->state != BoardState::Updating) {
        return;
    }
    UpdateOutcome& p = board->progress;
    p.blocksSent = event.blocksSent;
    p.blocksToSend = event.blocksToSend;
    p.resends = event.resends;
    p.seconds = event.seconds;
    const std::chrono::milliseconds now = clock_.now();
    if (board->lastProgress && now - *board->lastProgress < kProgressInterval) {
        return;
    }
    board->lastProgress = now;
    view_.tell(news(StationNews::Kind::Progress, *board));
}

void Station::workerEnded(const se::WorkerEnded& event) {
    Board* found = current(event.id);
    if (found == nullptr || !found->workerRunning) {
        return;
    }
    Board& board = *found;
    board.workerRunning = false;
    const UpdateOutcome& outcome = event.outcome;
    // The file refused: the board counts as failed, though its worker greeted no board.
    const bool refused = outcome.exitStatus == kExitRefused;
    if (!outcome.greeted && !refused) {
        // No board answered: the port went, or the station is ending.
        if (board.present() && board.backDuringRun) {
            startWorker(board);
        } else {
            startWatch(board, BoardState::Waiting);
        }
        return;
    }
    if (board.present()) {
        portsChanged();  // the record names the adapter as it is listed now
    }
    const bool done = outcome.exitStatus == kExitDone;
    board.reason = done ? std::nullopt : outcome.reason;
    ++(done ? board.done : board.failed);
    ++(done ? done_ : failed_);
    StationNews result = news(StationNews::Kind::Result, board);
    result.outcome = outcome;
    result.outcome.port = board.port;
    if (!done) {
        // A refused file fails the board like any other failure; null means done, only.
        result.outcome.exitStatus = kExitFailed;
        result.outcome.reason = outcome.reason.value_or(FailureReason::NoResult);
    }
    view_.tell(result);
    record(board, result.outcome);
    if (board.present() && board.backDuringRun) {
        startWorker(board);
    } else {
        startWatch(board, done ? BoardState::Done : BoardState::Failed);
    }
}

void Station::record(Board& board, const UpdateOutcome& outcome) {
    if (recordFailure_) {
        return;
    }
    recordFailure_ =
        records_.append(boardRecordOf(outcome, "station", setup_.hexPath, board.adapter));
    if (recordFailure_) {
        view_.say(recordFailure_->description +
                  "; no new board starts, the updates running finish");
        stopStartingBoards();
    }
}

// ---- the watch of a board updated

void Station::boardLeft(const se::BoardLeft& event) {
    Board* board = current(event.id);
    if (board == nullptr || !board->watchRunning) {
        return;
    }
    if (board->state == BoardState::Done || board->state == BoardState::Failed) {
        board->state = BoardState::Waiting;
        view_.tell(news(StationNews::Kind::Left, *board));
    }
}

void Station::boardArrived(const se::BoardArrived& event) {
    Board* board = current(event.id);
    if (board == nullptr || !board->watchRunning || board->state != BoardState::Waiting) {
        return;
    }
    hands_.stopWatch(board->runId());
    board->watchRunning = false;
    startWorker(*board);
}

// ---- the end

void Station::interrupted(const se::Interrupted& event) {
    const std::string name = event.signal == StopSignal::Interrupt ? "Ctrl-C" : "SIGTERM";
    if (event.count == 1) {
        view_.say("stopping: no new board starts; the updates running finish (" + name +
                  " again stops them)");
        stopStartingBoards();
        return;
    }
    int running = 0;
    for (const auto& board : boards_) {
        if (board->workerRunning) {
            hands_.stopWorker(board->runId(), event.signal);
            ++running;
        }
    }
    if (running > 0) {
        view_.say("stopping the " + std::to_string(running) + " running update" +
                  (running == 1 ? "" : "s") + " (" + name +
                  "): each board stays in its boot loader and can be updated again");
    }
}

void Station::stopStartingBoards() {
    stopping_ = true;
    for (const auto& board : boards_) {
        if (board->watchRunning) {
            hands_.stopWatch(board->runId());
            board->watchRunning = false;
        }
        if (board->state == BoardState::Greeting) {
            hands_.stopWorker(board->runId(), StopSignal::Terminate);
            board->state = BoardState::Stopping;
        }
    }
}

bool Station::finished() const {
    return stopping_ && std::none_of(boards_.begin(), boards_.end(),
                                     [](const auto& board) { return board->workerRunning; });
}

// ---- what is shown

StationNews Station::news(StationNews::Kind kind, const Board& board) const {
    return {.kind = kind, .port = board.port, .adapter = board.adapter, .outcome = board.progress};
}

std::vector<StationRow> Station::rows() const {
    std::vector<StationRow> rows;
    for (const auto& board : boards_) {
        const UpdateOutcome& p = board->progress;
        rows.push_back({.port = board->port,
                        .adapter = board->adapter,
                        .state = board->state,
                        .present = board->present(),
                        .percent = p.blocksToSend > 0 ? p.blocksSent * 100 / p.blocksToSend : 0,
                        .reason = board->reason,
                        .done = board->done,
                        .failed = board->failed});
    }
    return rows;
}

StationCounts Station::counts() const {
    return {.done = done_, .failed = failed_, .expected = setup_.expectedBoards};
}

int Station::exitStatus() const {
    const bool short_ = setup_.expectedBoards && done_ < *setup_.expectedBoards;
    return failed_ == 0 && !recordFailure_ && !short_ ? kExitDone : kExitFailed;
}

void Station::redraw() {
    view_.show(rows(), counts());
}

std::string stateWords(const StationRow& row) {
    std::string words;
    switch (row.state) {
        case BoardState::Greeting:
            words = "greeting";
            break;
        case BoardState::Updating:
            words = "updating " + std::to_string(row.percent) + "%";
            break;
        case BoardState::Stopping:
            words = "stopping";
            break;
        case BoardState::Done:
            words = "done";
            break;
        case BoardState::Failed:
            words = "FAILED" + (row.reason ? ": " + std::string(reasonPhrase(*row.reason)) : "");
            break;
        case BoardState::Waiting:
            words = "waiting";
            break;
        case BoardState::Removed:
            return "removed";
    }
    return row.present ? words : words + " (removed)";
}

}  // namespace kelvarin
