#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/Clock.h"
#include "platform/Error.h"
#include "platform/SystemPorts.h"
#include "report/BoardRecord.h"
#include "report/UpdateOutcome.h"

namespace kelvarin {

// A production station as a model: a phase per board and one table of (phase, event) ->
// action (Station.cpp), with everything that acts on the world passed in. The Qt run
// (StationCommand.cpp) feeds it the events of the port watch, the worker processes, the clock
// and the signals; tests feed it tables.

// One name a port has now, as the lister found it.
struct ListedPort {
    std::string path;      // the name, as a pattern matched it or the system listed it
    std::string device;    // the device node it resolves to: two names of one device are one port
    SystemPort adapter{};  // what the system says of it: by-id link, USB identity
};

// Where the station finds the ports there now.
class StationPorts {
  public:
    virtual ~StationPorts() = default;
    virtual std::vector<ListedPort> list() = 0;
};

// A board: one adapter, whatever names it has. Stays in the table once seen.
using BoardId = int;

// One run of something the station started on a board: a worker, a watch, or a wait for a
// board held elsewhere. A run's events and reminders name it, so that nothing from a run that
// has ended can move a board that has gone on.
struct RunId {
    BoardId board = 0;
    int run = 0;
    bool operator==(const RunId&) const = default;
};

// How a worker is asked to stop. It decides, for only it knows whether its update has begun:
// BeforeUpdate stops a worker still waiting for its board and leaves a running update alone;
// EvenUpdating stops a running update too, as a lost port would (no end frame).
enum class WorkerStop { BeforeUpdate, EvenUpdating };

// What taking a board found: it is ours now, another process holds it, or its port cannot be
// opened (in the system's words).
struct BoardTaken {};
struct BoardHeld {
    std::string holder;  // "process 4711 (kelvarin station fw.hex)"
};
struct PortRefused {
    FailureReason reason = FailureReason::CannotOpen;  // or Permission
    std::string words;                                 // the system's
};
using BoardClaim = std::variant<BoardTaken, BoardHeld, PortRefused>;

// What the station may be reminded of, by the clock: each reminder names the run it was set
// for, and one for a run that has ended moves nothing.
enum class Reminder {
    LookAgain,        // a board held elsewhere or a port refused: try to take it again
    WaitStopOverdue,  // a worker asked to stop before its update has not ended: ended by force
                      // unless it had begun its update
    StopOverdue,      // a worker asked to stop even its update has not ended: ended by force
};

// What the station starts on a board: its update (a worker), and once updated, a watch that
// tells when it has gone and when a board answers again.
class StationHands {
  public:
    virtual ~StationHands() = default;
    // Takes the board on `port` for this process until release(): across its names and
    // across processes. Taking it again is harmless.
    virtual BoardClaim take(BoardId board, const std::string& port) = 0;
    virtual void release(BoardId board) = 0;
    // Starts the update of the board on `port`; its events come back with `id`.
    virtual void startWorker(RunId id, const std::string& port) = 0;
    // Asks the worker to stop; it still ends with its own result.
    virtual void stopWorker(RunId id, WorkerStop how) = 0;
    // Ends a worker that did not stop when asked; it ends without a result.
    virtual void killWorker(RunId id) = 0;
    // Greets `port` now and then: after an update, until its board has gone (BoardLeft), then
    // until a board answers again (BoardArrived); with no board, until one answers.
    enum class WatchFrom { BoardThere, NoBoard };
    virtual void startWatch(RunId id, const std::string& port, WatchFrom from) = 0;
    virtual void stopWatch(RunId id) = 0;
    // station_event::Remind{id, what} at `when` by the station's clock.
    virtual void remind(RunId id, Reminder what, std::chrono::milliseconds when) = 0;
};

// Where a board stands, as its row shows it.
enum class BoardState {
    Greeting,    // its worker greets the port until a board answers
    Updating,    // the board answered: its update runs
    Stopping,    // its worker was asked to stop before a board answered
    Done,        // updated; watched until it has gone
    Failed,      // its update failed, or the file was refused; watched until it has gone
    Waiting,     // its board left: the watch waits for another to answer
    Held,        // another process holds the board: left alone, looked at again
    Unopenable,  // its port cannot be opened: looked at again
    Idle,        // the station is stopping: nothing more starts here
    Removed,     // its port has gone, and nothing runs on it
};

// A board's row in the table.
struct StationRow {
    std::string port;  // the name its worker uses
    SystemPort adapter{};
    BoardState state = BoardState::Waiting;
    bool present = true;                    // a name of it is there now
    int percent = 0;                        // Updating: how far
    std::optional<FailureReason> reason{};  // Failed, Unopenable: why
    std::string detail{};                   // Held: by whom; Unopenable: the system's words
    int done = 0;
    int failed = 0;
};

// What a station tells as it happens, for its views (lines, table, JSON lines).
struct StationNews {
    enum class Kind {
        Appeared,  // a port of a board appeared, or came back
        Greeted,   // its board answered
        Progress,  // where its update stands (at most every kProgressInterval a board)
        Result,    // its update ended: `outcome`
        Left,      // its board has gone, the port stays
        Gone,      // its port has gone
    };
    Kind kind = Kind::Appeared;
    std::string port;
    SystemPort adapter{};
    UpdateOutcome outcome{};  // version, counts and, for a result, how it ended
};

struct StationCounts {
    int done = 0;
    int failed = 0;
    int unopenable = 0;             // ports that could not be opened, each once
    std::optional<int> expected{};  // --expect N
};

class StationView {
  public:
    virtual ~StationView() = default;
    virtual void tell(const StationNews& news) = 0;
    // A line for people about the station itself: stopping, a record that failed.
    virtual void say(const std::string& line) = 0;
    // The table changed.
    virtual void show(const std::vector<StationRow>& rows, const StationCounts& counts) = 0;
};

// What the station reacts to.
namespace station_event {
struct PortsChanged {};  // list the ports again: something may have appeared, gone or changed
struct WorkerGreeted {
    RunId id;
    std::string firmwareVersion;
};
struct WorkerProgress {
    RunId id;
    int blocksSent = 0;
    int blocksToSend = 0;
    int resends = 0;
    double seconds = 0;
};
// The worker ended: with its result, with a refusal of the file, ended by a signal or without
// a result; the outcome says which (exit status and reason).
struct WorkerEnded {
    RunId id;
    UpdateOutcome outcome;
};
struct BoardLeft {  // the watch: the board stopped answering
    RunId id;
};
struct BoardArrived {  // the watch: a board answers again
    RunId id;
};
struct Remind {  // a reminder set by StationHands::remind is due
    RunId id;
    Reminder what = Reminder::LookAgain;
};
// What asks the station to stop: the first of them lets the running updates finish, the
// second stops them. A closed stdout (its reader gone) stops the station as SIGTERM would.
enum class StopCause { CtrlC, Terminate, Hangup, OutputClosed };
struct Interrupted {  // the count of stops so far
    int count = 1;
    StopCause cause = StopCause::CtrlC;
};
}  // namespace station_event

using StationEvent = std::variant<station_event::PortsChanged, station_event::WorkerGreeted,
                                  station_event::WorkerProgress, station_event::WorkerEnded,
                                  station_event::BoardLeft, station_event::BoardArrived,
                                  station_event::Remind, station_event::Interrupted>;

struct StationSetup {
    std::string hexPath;  // for the records
    std::optional<int> expectedBoards{};
};

class Station {
  public:
    static constexpr std::chrono::milliseconds kProgressInterval{100};

    Station(StationSetup setup, StationPorts& ports, StationHands& hands, BoardRecords& records,
            Clock& clock, StationView& view);
    ~Station();
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    // The transition function: every event goes through here.
    void handle(const StationEvent& event);

    // Stopping, and nothing runs any more: the summary can be made.
    bool finished() const;
    std::vector<StationRow> rows() const;
    StationCounts counts() const;
    // Why the run failed besides its boards: a record that could not be written.
    const MaybeError& recordFailure() const { return recordFailure_; }
    // 0 no board failed, the records were written and --expect was met; else 1.
    int exitStatus() const;

    // How often a board held elsewhere, or a port refused, is looked at again besides at
    // each listing (the lock tells no one when it is let go).
    static constexpr std::chrono::milliseconds kLookAgainAfter{2000};

  private:
    struct Board;
    struct BoardEvent;
    using Action = void (Station::*)(Board&, const BoardEvent&);
    enum class Serving { Yes, NoNewBoards };

    void portsChanged();
    void interrupted(const station_event::Interrupted& event);
    // A board's event, as the table says.
    void apply(Board& board, const BoardEvent& event);
    static Action action(size_t phase, size_t event);
    Board* current(RunId id);

    // What the listing says of the boards: names kept, boards gone, back or new.
    void matchNames(const std::vector<ListedPort>& listed);
    Board* boardFor(const ListedPort& port, const std::vector<ListedPort>& sameDevice);

    // The table's actions.
    void claimAndStart(Board& board, const BoardEvent& event);
    void lookAgain(Board& board, const BoardEvent& event);
    void appearedDuringRun(Board& board, const BoardEvent& event);
    void goneWhileGreeting(Board& board, const BoardEvent& event);
    void goneWhileUpdating(Board& board, const BoardEvent& event);
    void goneWhileWatched(Board& board, const BoardEvent& event);
    void goneWhileIdle(Board& board, const BoardEvent& event);
    void greeted(Board& board, const BoardEvent& event);
    void progress(Board& board, const BoardEvent& event);
    void workerEnded(Board& board, const BoardEvent& event);
    void boardLeft(Board& board, const BoardEvent& event);
    void boardArrived(Board& board, const BoardEvent& event);
    void stopBeforeUpdate(Board& board, const BoardEvent& event);
    void stopEvenUpdating(Board& board, const BoardEvent& event);
    void noNewUpdateAfter(Board& board, const BoardEvent& event);
    void killOverdue(Board& board, const BoardEvent& event);
    void rest(Board& board, const BoardEvent& event);
    void ignore(Board& board, const BoardEvent& event);
    void refuse(Board& board, const BoardEvent& event);

    void startWorker(Board& board);
    void startWatch(Board& board, StationHands::WatchFrom from);
    void stopWorker(Board& board, WorkerStop how);
    void record(Board& board, const UpdateOutcome& outcome);
    void haltAll();
    StationNews news(StationNews::Kind kind, const Board& board) const;
    void redraw();

    StationSetup setup_;
    StationPorts& ports_;
    StationHands& hands_;
    BoardRecords& records_;
    Clock& clock_;
    StationView& view_;
    std::vector<std::unique_ptr<Board>> boards_;
    Serving serving_ = Serving::Yes;
    int done_ = 0;
    int failed_ = 0;
    int unopenable_ = 0;
    int refused_ = 0;  // events the table refused: each one a fault of the station
    MaybeError recordFailure_;

  public:
    // How many events the table refused (a pair of state and event that cannot happen).
    int refusedEvents() const { return refused_; }
};

// The rules every supervisor of workers keeps, the station and `flash` on several ports alike.
namespace supervisor_rules {
// A worker's end that is a board's result, with its record and its result line: a board
// answered, the file was refused, or no worker could be started. Any other end (no board
// answered, the worker stopped while it waited) has neither.
bool endIsBoardResult(const UpdateOutcome& outcome);
// The first stop (Ctrl-C, SIGTERM, SIGHUP, stdout closed) starts nothing new and stops the
// workers still waiting for their board; the running updates finish. The next one stops them.
WorkerStop stopFor(int count);
// What is said of the `count`-th stop, `running` updates running, `cause` in words.
std::string stopLine(int count, const std::string& cause, int running);
// How long a worker asked to stop has before it is ended by force.
inline constexpr std::chrono::milliseconds kStopGrace{5000};
}  // namespace supervisor_rules

// "greeting", "updating 40%", "done", "FAILED: out of step", "removed": a row's state in words.
std::string stateWords(const StationRow& row);

}  // namespace kelvarin
