#include "fleet/Station.h"

#include <algorithm>
#include <array>
#include <set>

#include "report/ExitStatus.h"

namespace kelvarin {

namespace se = station_event;

namespace {

// Where a board stands in the station's table. The phase says all: whether a worker or a watch
// runs on it, whether a name of it is there, and what follows the run.
enum class Phase {
    Greeting,          // its worker greets until a board answers
    HaltedGreeting,    // the station stops: its worker is asked to stop before an answer
    GreetingGone,      // its port went before an answer: its worker is asked to stop
    GreetingGoneBack,  // ... and came back before that worker ended: a new one follows
    Updating,          // a board answered: its update runs
    UpdatingGone,      // its port went during the update, which ends with its own result
    UpdatingBack,      // ... and came back: whatever is there gets an update of its own after
    Done,              // updated; watched while the station serves
    Failed,            // failed, or the file was refused; watched while the station serves
    Waiting,           // its board left: the watch waits for another to answer
    Held,              // another process holds the board: looked at again
    Unopenable,        // its port cannot be opened: looked at again
    Idle,              // there, but the station starts nothing any more
    Removed,           // its port has gone; nothing runs
    Count,
};

constexpr size_t kPhases = static_cast<size_t>(Phase::Count);

bool present(Phase phase) {
    return phase != Phase::GreetingGone && phase != Phase::UpdatingGone && phase != Phase::Removed;
}

bool workerRuns(Phase phase) {
    return phase <= Phase::UpdatingBack;
}

// Nothing of ours runs on it, and it is waited on: taken again at the next look.
bool blocked(Phase phase) {
    return phase == Phase::Held || phase == Phase::Unopenable;
}

const char* phaseName(Phase phase) {
    constexpr std::array<const char*, kPhases> names = {"greeting",
                                                        "greeting (stopping)",
                                                        "greeting (port gone)",
                                                        "greeting (port back)",
                                                        "updating",
                                                        "updating (port gone)",
                                                        "updating (port back)",
                                                        "done",
                                                        "failed",
                                                        "waiting",
                                                        "held",
                                                        "unopenable",
                                                        "idle",
                                                        "removed"};
    return names[static_cast<size_t>(phase)];
}

BoardState shownState(Phase phase) {
    switch (phase) {
        case Phase::Greeting:
        case Phase::GreetingGoneBack:
            return BoardState::Greeting;
        case Phase::HaltedGreeting:
        case Phase::GreetingGone:
            return BoardState::Stopping;
        case Phase::Updating:
        case Phase::UpdatingGone:
        case Phase::UpdatingBack:
            return BoardState::Updating;
        case Phase::Done:
            return BoardState::Done;
        case Phase::Failed:
            return BoardState::Failed;
        case Phase::Waiting:
            return BoardState::Waiting;
        case Phase::Held:
            return BoardState::Held;
        case Phase::Unopenable:
            return BoardState::Unopenable;
        case Phase::Idle:
            return BoardState::Idle;
        case Phase::Removed:
        case Phase::Count:
            break;
    }
    return BoardState::Removed;
}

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

// One adapter, whatever names it has now, and what runs on it.
struct Station::Board {
    BoardId id = 0;
    std::string port;                // the name its worker and watch use
    std::string device;              // the device node its names resolve to
    std::vector<std::string> names;  // its names there now; none: it has gone
    std::set<std::string> knownNames;
    SystemPort adapter{};
    Phase phase = Phase::Removed;
    int run = 0;               // the run now on it; bumped whenever one starts or is dropped
    UpdateOutcome progress{};  // the running update's version and counts
    std::optional<std::chrono::milliseconds> lastProgress{};
    std::optional<FailureReason> reason{};
    std::string detail{};  // who holds it, or why its port cannot be opened
    int done = 0;
    int failed = 0;

    RunId runId() const { return {id, run}; }
    // A name of it was in the last listing.
    bool present() const { return !names.empty(); }
};

// What happens to one board, from the listing, its runs, the clock or the station's stop.
namespace board_event {
struct Appeared {};  // a name of it is there again, or for the first time
struct Gone {};      // no name of it is there any more
struct Greeted {
    std::string firmwareVersion;
};
using Progress = se::WorkerProgress;
struct Ended {
    UpdateOutcome outcome;
};
struct Left {};     // its watch: the board stopped answering
struct Arrived {};  // its watch: a board answers
struct LookAgain {};
struct WaitStopOverdue {};  // asked to stop before its update, it has not ended
struct StopOverdue {};      // asked to stop even its update, it has not ended
struct Halt {};             // the station starts no new board
struct StopNow {};          // the station stops the running updates too
}  // namespace board_event

using BoardEvents =
    std::variant<board_event::Appeared, board_event::Gone, board_event::Greeted,
                 board_event::Progress, board_event::Ended, board_event::Left, board_event::Arrived,
                 board_event::LookAgain, board_event::WaitStopOverdue, board_event::StopOverdue,
                 board_event::Halt, board_event::StopNow>;

constexpr size_t kEvents = std::variant_size_v<BoardEvents>;

constexpr std::array<const char*, kEvents> kEventNames = {
    "appeared", "gone",       "greeted",           "progress",     "ended", "left",
    "arrived",  "look again", "wait stop overdue", "stop overdue", "halt",  "stop now"};

struct Station::BoardEvent : BoardEvents {
    using BoardEvents::BoardEvents;
};

Station::Station(StationSetup setup, StationPorts& ports, StationHands& hands,
                 BoardRecords& records, Clock& clock, StationView& view)
    : setup_(std::move(setup)),
      ports_(ports),
      hands_(hands),
      records_(records),
      clock_(clock),
      view_(view) {}

Station::~Station() = default;

// Every event here is one of the station's own or one of a board's: each of the latter goes
// through the table, if it is for the run now on that board.
void Station::handle(const StationEvent& event) {
    struct Dispatch {
        Station& station;
        void operator()(const se::PortsChanged&) const { station.portsChanged(); }
        void operator()(const se::Interrupted& e) const { station.interrupted(e); }
        void operator()(const se::WorkerGreeted& e) const {
            forRun(e.id, board_event::Greeted{e.firmwareVersion});
        }
        void operator()(const se::WorkerProgress& e) const { forRun(e.id, e); }
        void operator()(const se::WorkerEnded& e) const {
            forRun(e.id, board_event::Ended{e.outcome});
        }
        void operator()(const se::BoardLeft& e) const { forRun(e.id, board_event::Left{}); }
        void operator()(const se::BoardArrived& e) const { forRun(e.id, board_event::Arrived{}); }
        void operator()(const se::Remind& e) const {
            switch (e.what) {
                case Reminder::LookAgain:
                    return forRun(e.id, board_event::LookAgain{});
                case Reminder::WaitStopOverdue:
                    return forRun(e.id, board_event::WaitStopOverdue{});
                case Reminder::StopOverdue:
                    return forRun(e.id, board_event::StopOverdue{});
            }
        }
        void forRun(RunId id, BoardEvent boardEvent) const {
            if (Board* board = station.current(id)) {
                station.apply(*board, boardEvent);
            }
        }
    };
    std::visit(Dispatch{*this}, event);
    redraw();
}

void Station::apply(Board& board, const BoardEvent& event) {
    (this->*action(static_cast<size_t>(board.phase), event.index()))(board, event);
}

// The table: a row a phase, a column an event, in the order of their declarations. A pair that
// cannot happen is refused aloud; one that changes nothing is ignored on purpose.
Station::Action Station::action(size_t phase, size_t event) {
    using S = Station;
    // clang-format off
    static constexpr std::array<std::array<Action, kEvents>, kPhases> kTable{{
    //                       Appeared               Gone                   Greeted      Progress      Ended            Left           Arrived           LookAgain      WaitStopOverdue  StopOverdue      Halt                  StopNow
        /* Greeting */         {&S::refuse,            &S::goneWhileGreeting, &S::greeted, &S::refuse,   &S::workerEnded, &S::refuse,    &S::refuse,       &S::refuse,    &S::refuse,      &S::refuse,      &S::stopBeforeUpdate, &S::stopEvenUpdating},
        /* HaltedGreeting */   {&S::refuse,            &S::goneWhileGreeting, &S::greeted, &S::refuse,   &S::workerEnded, &S::refuse,    &S::refuse,       &S::refuse,    &S::killOverdue, &S::killOverdue, &S::ignore,           &S::stopEvenUpdating},
        /* GreetingGone */     {&S::appearedDuringRun, &S::refuse,            &S::greeted, &S::refuse,   &S::workerEnded, &S::refuse,    &S::refuse,       &S::refuse,    &S::killOverdue, &S::killOverdue, &S::ignore,           &S::stopEvenUpdating},
        /* GreetingGoneBack */ {&S::refuse,            &S::goneWhileGreeting, &S::greeted, &S::refuse,   &S::workerEnded, &S::refuse,    &S::refuse,       &S::refuse,    &S::killOverdue, &S::killOverdue, &S::noNewUpdateAfter, &S::stopEvenUpdating},
        /* Updating */         {&S::refuse,            &S::goneWhileUpdating, &S::refuse,  &S::progress, &S::workerEnded, &S::refuse,    &S::refuse,       &S::refuse,    &S::ignore,      &S::killOverdue, &S::ignore,           &S::stopEvenUpdating},
        /* UpdatingGone */     {&S::appearedDuringRun, &S::refuse,            &S::refuse,  &S::progress, &S::workerEnded, &S::refuse,    &S::refuse,       &S::refuse,    &S::ignore,      &S::killOverdue, &S::ignore,           &S::stopEvenUpdating},
        /* UpdatingBack */     {&S::refuse,            &S::goneWhileUpdating, &S::refuse,  &S::progress, &S::workerEnded, &S::refuse,    &S::refuse,       &S::refuse,    &S::ignore,      &S::killOverdue, &S::noNewUpdateAfter, &S::stopEvenUpdating},
        /* Done */             {&S::refuse,            &S::goneWhileWatched,  &S::refuse,  &S::refuse,   &S::refuse,      &S::boardLeft, &S::refuse,       &S::refuse,    &S::refuse,      &S::refuse,      &S::rest,             &S::ignore},
        /* Failed */           {&S::refuse,            &S::goneWhileWatched,  &S::refuse,  &S::refuse,   &S::refuse,      &S::boardLeft, &S::refuse,       &S::refuse,    &S::refuse,      &S::refuse,      &S::rest,             &S::ignore},
        /* Waiting */          {&S::refuse,            &S::goneWhileWatched,  &S::refuse,  &S::refuse,   &S::refuse,      &S::refuse,    &S::boardArrived, &S::refuse,    &S::refuse,      &S::refuse,      &S::rest,             &S::ignore},
        /* Held */             {&S::refuse,            &S::goneWhileIdle,     &S::refuse,  &S::refuse,   &S::refuse,      &S::refuse,    &S::refuse,       &S::lookAgain, &S::refuse,      &S::refuse,      &S::rest,             &S::ignore},
        /* Unopenable */       {&S::refuse,            &S::goneWhileIdle,     &S::refuse,  &S::refuse,   &S::refuse,      &S::refuse,    &S::refuse,       &S::lookAgain, &S::refuse,      &S::refuse,      &S::rest,             &S::ignore},
        /* Idle */             {&S::refuse,            &S::goneWhileIdle,     &S::refuse,  &S::refuse,   &S::refuse,      &S::refuse,    &S::refuse,       &S::refuse,    &S::refuse,      &S::refuse,      &S::ignore,           &S::ignore},
        /* Removed */          {&S::claimAndStart,     &S::refuse,            &S::refuse,  &S::refuse,   &S::refuse,      &S::refuse,    &S::refuse,       &S::refuse,    &S::refuse,      &S::refuse,      &S::ignore,           &S::ignore},
    }};
    // clang-format on
    return kTable[phase][event];
}

Station::Board* Station::current(RunId id) {
    if (id.board < 0 || id.board >= static_cast<BoardId>(boards_.size())) {
        return nullptr;
    }
    Board* board = boards_[static_cast<size_t>(id.board)].get();
    return board->run == id.run ? board : nullptr;
}

// ---- the ports

void Station::portsChanged() {
    std::vector<std::pair<Board*, int>> waitedOn;
    for (const auto& board : boards_) {
        if (blocked(board->phase)) {
            waitedOn.emplace_back(board.get(), board->run);
        }
    }
    matchNames(ports_.list());
    // The lock tells no one when it is let go: a listing is a moment to look.
    for (const auto& [board, run] : waitedOn) {
        if (board->run == run) {
            apply(*board, board_event::LookAgain{});
        }
    }
}

void Station::matchNames(const std::vector<ListedPort>& listed) {
    // Each board keeps the names that still resolve to its device, as long as one of them is a
    // name it had or its adapter is the same: a device node used again (a pseudo-terminal, a
    // ttyUSB number) by another board is that other board.
    std::vector<Board*> wentAway;
    std::vector<Board*> cameBack;
    for (const auto& board : boards_) {
        const bool wasPresent = board->present();
        std::vector<const ListedPort*> found;
        bool same = false;
        for (const ListedPort& port : listed) {
            if (port.device == board->device) {
                found.push_back(&port);
                same = same || board->knownNames.count(port.path) != 0 ||
                       sameUsbIdentity(board->adapter, port.adapter);
            }
        }
        board->names.clear();
        for (const ListedPort* port : same ? found : std::vector<const ListedPort*>{}) {
            if (!contains(board->names, port->path)) {
                board->names.push_back(port->path);
                board->knownNames.insert(port->path);
                learnIdentity(board->adapter, port->adapter);
            }
        }
        if (wasPresent != board->present()) {
            (wasPresent ? wentAway : cameBack).push_back(board.get());
        }
    }
    for (Board* board : wentAway) {
        apply(*board, board_event::Gone{});
    }
    for (Board* board : cameBack) {
        if (!contains(board->names, board->port)) {
            board->port = board->names.front();
        }
        apply(*board, board_event::Appeared{});
    }
    // Names of devices no board has: a board back, or a new one. Two names of one device
    // (a by-id link and its node) are one board.
    for (const ListedPort& port : listed) {
        const bool known = std::any_of(boards_.begin(), boards_.end(), [&port](const auto& b) {
            return contains(b->names, port.path);
        });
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
        apply(*board, board_event::Appeared{});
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

// ---- the table's actions

void Station::claimAndStart(Board& board, const BoardEvent&) {
    view_.tell(news(StationNews::Kind::Appeared, board));
    lookAgain(board, board_event::LookAgain{});
}

// Takes the board if it can: a board held elsewhere or a refused port is said once, and
// looked at again until it is free or gone.
void Station::lookAgain(Board& board, const BoardEvent&) {
    if (serving_ == Serving::NoNewBoards) {
        board.phase = Phase::Idle;
        return;
    }
    const BoardClaim claim = hands_.take(board.id, board.port);
    if (std::holds_alternative<BoardTaken>(claim)) {
        startWorker(board);
        return;
    }
    const Phase was = board.phase;
    ++board.run;
    hands_.remind(board.runId(), Reminder::LookAgain, clock_.now() + kLookAgainAfter);
    if (const auto* held = std::get_if<BoardHeld>(&claim)) {
        board.phase = Phase::Held;
        if (was != Phase::Held || board.detail != held->holder) {
            board.detail = held->holder;
            view_.say(board.port + ": held by " + held->holder + "; left alone until it lets go");
        }
        return;
    }
    const auto& refused = std::get<PortRefused>(claim);
    board.phase = Phase::Unopenable;
    board.reason = refused.reason;
    if (was != Phase::Unopenable) {
        board.detail = refused.words;
        ++unopenable_;
        StationNews result = news(StationNews::Kind::Result, board);
        result.outcome.port = board.port;
        result.outcome.exitStatus = kExitFailed;
        result.outcome.reason = refused.reason;
        result.outcome.message = refused.words;
        view_.tell(result);
    }
}

void Station::appearedDuringRun(Board& board, const BoardEvent&) {
    view_.tell(news(StationNews::Kind::Appeared, board));
    board.phase =
        board.phase == Phase::GreetingGone ? Phase::GreetingGoneBack : Phase::UpdatingBack;
}

// No board answered there: nothing to finish.
void Station::goneWhileGreeting(Board& board, const BoardEvent&) {
    if (board.phase == Phase::Greeting) {
        stopWorker(board, WorkerStop::BeforeUpdate);
    }
    board.phase = Phase::GreetingGone;
    view_.tell(news(StationNews::Kind::Gone, board));
}

// The update ends by itself, with its own result: the port was lost, or it was not.
void Station::goneWhileUpdating(Board& board, const BoardEvent&) {
    board.phase = Phase::UpdatingGone;
    view_.tell(news(StationNews::Kind::Gone, board));
}

void Station::goneWhileWatched(Board& board, const BoardEvent& event) {
    if (serving_ == Serving::Yes) {
        hands_.stopWatch(board.runId());
    }
    goneWhileIdle(board, event);
}

void Station::goneWhileIdle(Board& board, const BoardEvent&) {
    ++board.run;
    board.phase = Phase::Removed;
    hands_.release(board.id);
    view_.tell(news(StationNews::Kind::Gone, board));
}

// A worker asked to stop as its board answered had begun its update: it finishes.
void Station::greeted(Board& board, const BoardEvent& event) {
    board.progress.greeted = true;
    board.progress.firmwareVersion = std::get<board_event::Greeted>(event).firmwareVersion;
    board.phase = board.phase == Phase::GreetingGone       ? Phase::UpdatingGone
                  : board.phase == Phase::GreetingGoneBack ? Phase::UpdatingBack
                                                           : Phase::Updating;
    view_.tell(news(StationNews::Kind::Greeted, board));
}

void Station::progress(Board& board, const BoardEvent& event) {
    const auto& said = std::get<board_event::Progress>(event);
    UpdateOutcome& p = board.progress;
    p.blocksSent = said.blocksSent;
    p.blocksToSend = said.blocksToSend;
    p.resends = said.resends;
    p.seconds = said.seconds;
    const std::chrono::milliseconds now = clock_.now();
    if (board.lastProgress && now - *board.lastProgress < kProgressInterval) {
        return;
    }
    board.lastProgress = now;
    view_.tell(news(StationNews::Kind::Progress, board));
}

void Station::workerEnded(Board& board, const BoardEvent& event) {
    const UpdateOutcome& outcome = std::get<board_event::Ended>(event).outcome;
    ++board.run;
    if (supervisor_rules::endIsBoardResult(outcome) && present(board.phase)) {
        matchNames(ports_.list());  // the record names the adapter as it is listed now
    }
    const bool there = present(board.phase);
    const bool newBoardAfter =
        board.phase == Phase::GreetingGoneBack || board.phase == Phase::UpdatingBack;
    if (!supervisor_rules::endIsBoardResult(outcome)) {
        // No board answered: the port went, or the station is ending.
        if (!there) {
            board.phase = Phase::Removed;
            hands_.release(board.id);
        } else if (newBoardAfter) {
            lookAgain(board, event);
        } else {
            startWatch(board, StationHands::WatchFrom::NoBoard);
        }
        return;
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
    board.phase = done ? Phase::Done : Phase::Failed;
    view_.tell(result);
    record(board, result.outcome);
    if (!there) {
        board.phase = Phase::Removed;
        hands_.release(board.id);
    } else if (newBoardAfter) {
        lookAgain(board, event);
    } else {
        startWatch(board, StationHands::WatchFrom::BoardThere);
    }
}

void Station::boardLeft(Board& board, const BoardEvent&) {
    board.phase = Phase::Waiting;
    view_.tell(news(StationNews::Kind::Left, board));
}

void Station::boardArrived(Board& board, const BoardEvent& event) {
    hands_.stopWatch(board.runId());
    lookAgain(board, event);
}

void Station::stopBeforeUpdate(Board& board, const BoardEvent&) {
    stopWorker(board, WorkerStop::BeforeUpdate);
    board.phase = Phase::HaltedGreeting;
}

void Station::stopEvenUpdating(Board& board, const BoardEvent&) {
    stopWorker(board, WorkerStop::EvenUpdating);
    if (board.phase == Phase::Greeting || board.phase == Phase::GreetingGoneBack) {
        board.phase = Phase::HaltedGreeting;
    } else if (board.phase == Phase::UpdatingBack) {
        board.phase = Phase::Updating;
    }
}

// The station stops: what came back meanwhile gets no update of its own.
void Station::noNewUpdateAfter(Board& board, const BoardEvent&) {
    board.phase = board.phase == Phase::UpdatingBack ? Phase::Updating : Phase::HaltedGreeting;
}

void Station::killOverdue(Board& board, const BoardEvent&) {
    view_.say(board.port + ": its worker did not stop when asked; it is ended by force");
    hands_.killWorker(board.runId());
}

// The station starts nothing more: a watch ends, a board done or failed keeps its row.
void Station::rest(Board& board, const BoardEvent&) {
    if (board.phase == Phase::Done || board.phase == Phase::Failed ||
        board.phase == Phase::Waiting) {
        hands_.stopWatch(board.runId());
    }
    ++board.run;
    if (board.phase != Phase::Done && board.phase != Phase::Failed) {
        board.phase = Phase::Idle;
    }
}

void Station::ignore(Board&, const BoardEvent&) {}

// A pair that cannot happen: said, counted, and nothing moves.
void Station::refuse(Board& board, const BoardEvent& event) {
    ++refused_;
    view_.say("station fault: " + std::string(kEventNames[event.index()]) + " for " + board.port +
              " while " + phaseName(board.phase) + "; ignored");
}

// ---- runs

void Station::startWorker(Board& board) {
    ++board.run;
    board.phase = Phase::Greeting;
    board.progress = UpdateOutcome{.port = board.port};
    board.lastProgress.reset();
    board.reason.reset();
    board.detail.clear();
    hands_.startWorker(board.runId(), board.port);
}

void Station::startWatch(Board& board, StationHands::WatchFrom from) {
    if (serving_ == Serving::NoNewBoards) {
        board.phase = from == StationHands::WatchFrom::NoBoard ? Phase::Idle : board.phase;
        return;
    }
    ++board.run;
    if (from == StationHands::WatchFrom::NoBoard) {
        board.phase = Phase::Waiting;
    }
    hands_.startWatch(board.runId(), board.port, from);
}

void Station::stopWorker(Board& board, WorkerStop how) {
    hands_.stopWorker(board.runId(), how);
    hands_.remind(
        board.runId(),
        how == WorkerStop::BeforeUpdate ? Reminder::WaitStopOverdue : Reminder::StopOverdue,
        clock_.now() + supervisor_rules::kStopGrace);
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
        haltAll();
    }
}

// ---- the end

namespace {

const char* causeName(se::StopCause cause) {
    switch (cause) {
        case se::StopCause::CtrlC:
            return "Ctrl-C";
        case se::StopCause::Terminate:
            return "SIGTERM";
        case se::StopCause::Hangup:
            return "SIGHUP";
        case se::StopCause::OutputClosed:
            return "stdout closed";
    }
    return "?";
}

}  // namespace

void Station::interrupted(const se::Interrupted& event) {
    int running = 0;
    for (const auto& board : boards_) {
        running += board->phase >= Phase::Updating && workerRuns(board->phase);
    }
    const std::string line =
        supervisor_rules::stopLine(event.count, causeName(event.cause), running);
    if (!line.empty()) {
        view_.say(line);
    }
    if (supervisor_rules::stopFor(event.count) == WorkerStop::BeforeUpdate) {
        haltAll();
        return;
    }
    for (const auto& board : boards_) {
        apply(*board, board_event::StopNow{});
    }
}

void Station::haltAll() {
    if (serving_ == Serving::NoNewBoards) {
        return;
    }
    for (const auto& board : boards_) {
        apply(*board, board_event::Halt{});
    }
    serving_ = Serving::NoNewBoards;
}

bool Station::finished() const {
    return serving_ == Serving::NoNewBoards &&
           std::none_of(boards_.begin(), boards_.end(),
                        [](const auto& board) { return workerRuns(board->phase); });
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
                        .state = shownState(board->phase),
                        .present = present(board->phase),
                        .percent = p.blocksToSend > 0 ? p.blocksSent * 100 / p.blocksToSend : 0,
                        .reason = board->reason,
                        .detail = board->detail,
                        .done = board->done,
                        .failed = board->failed});
    }
    return rows;
}

StationCounts Station::counts() const {
    return {.done = done_,
            .failed = failed_,
            .unopenable = unopenable_,
            .expected = setup_.expectedBoards};
}

int Station::exitStatus() const {
    const bool short_ = setup_.expectedBoards && done_ < *setup_.expectedBoards;
    return failed_ == 0 && unopenable_ == 0 && !recordFailure_ && !short_ ? kExitDone : kExitFailed;
}

void Station::redraw() {
    view_.show(rows(), counts());
}

namespace supervisor_rules {

bool endIsBoardResult(const UpdateOutcome& outcome) {
    return outcome.greeted || outcome.exitStatus == kExitRefused ||
           outcome.reason == FailureReason::WorkerNotStarted;
}

WorkerStop stopFor(int count) {
    return count <= 1 ? WorkerStop::BeforeUpdate : WorkerStop::EvenUpdating;
}

std::string stopLine(int count, const std::string& cause, int running) {
    if (stopFor(count) == WorkerStop::BeforeUpdate) {
        return "stopping (" + cause +
               "): no new board starts; the updates running finish (Ctrl-C or SIGTERM again "
               "stops them)";
    }
    if (running == 0) {
        return {};
    }
    return "stopping the " + std::to_string(running) + " running update" +
           (running == 1 ? "" : "s") + " (" + cause +
           "): each board stays in its boot loader and can be updated again";
}

}  // namespace supervisor_rules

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
        case BoardState::Held:
            words = "held by " + row.detail;
            break;
        case BoardState::Unopenable:
            words = "FAILED: " +
                    std::string(reasonPhrase(row.reason.value_or(FailureReason::CannotOpen))) +
                    (row.detail.empty() ? "" : " (" + row.detail + ")");
            break;
        case BoardState::Idle:
            words = "idle";
            break;
        case BoardState::Removed:
            return "removed";
    }
    return row.present ? words : words + " (removed)";
}

}  // namespace kelvarin
