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

// A production station as a model: a state per board and one transition function for every
// event, with everything that acts on the world passed in. The Qt run (StationRun) feeds it
// the events of the port watch, the worker processes and the signals; tests feed it tables.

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

// One run of something the station started on a board: a worker or a watch. A run's events
// name it, so that nothing from a run that has ended can move a board that has gone on.
struct RunId {
    BoardId board = 0;
    int run = 0;
    bool operator==(const RunId&) const = default;
};

// How a running update is asked to stop: as the station itself was.
enum class StopSignal { Interrupt, Terminate };
// What the station starts on a board: its update (a worker), and once updated, a watch that
// tells when it has gone and when a board answers again.
class StationHands {
  public:
    virtual ~StationHands() = default;
    // Starts the update of the board on `port`; its events come back with `id`.
    virtual void startWorker(RunId id, const std::string& port) = 0;
    // Asks the worker to stop as a lost port would; it still ends with its own result.
    virtual void stopWorker(RunId id, StopSignal signal) = 0;
    // Greets `port` now and then: after an update, until its board has gone (BoardLeft), then
    // until a board answers again (BoardArrived); with no board, until one answers.
    enum class WatchFrom { BoardThere, NoBoard };
    virtual void startWatch(RunId id, const std::string& port, WatchFrom from) = 0;
    virtual void stopWatch(RunId id) = 0;
};

// Where a board stands.
enum class BoardState {
    Greeting,  // its worker greets the port until a board answers
    Updating,  // the board answered: its update runs
    Stopping,  // its worker was asked to stop before a board answered
    Done,      // updated; watched until it has gone
    Failed,    // its update failed, or the file was refused; watched until it has gone
    Waiting,   // no board answers: the watch waits for one
    Removed,   // its port has gone, and nothing runs on it
};

// A board's row in the table.
struct StationRow {
    std::string port;  // the name its worker uses
    SystemPort adapter{};
    BoardState state = BoardState::Waiting;
    bool present = true;                    // a name of it is there now
    int percent = 0;                        // Updating: how far
    std::optional<FailureReason> reason{};  // Failed: why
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
struct Interrupted {  // Ctrl-C or SIGTERM; the count so far
    int count = 1;
    StopSignal signal = StopSignal::Interrupt;
};
}  // namespace station_event

using StationEvent =
    std::variant<station_event::PortsChanged, station_event::WorkerGreeted,
                 station_event::WorkerProgress, station_event::WorkerEnded,
                 station_event::BoardLeft, station_event::BoardArrived, station_event::Interrupted>;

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

  private:
    struct Board;

    void portsChanged();
    void greeted(const station_event::WorkerGreeted& event);
    void progress(const station_event::WorkerProgress& event);
    void workerEnded(const station_event::WorkerEnded& event);
    void boardLeft(const station_event::BoardLeft& event);
    void boardArrived(const station_event::BoardArrived& event);
    void interrupted(const station_event::Interrupted& event);

    // What the listing says of the boards: names kept, boards gone, back or new.
    void matchNames(const std::vector<ListedPort>& listed);
    Board* boardFor(const ListedPort& port, const std::vector<ListedPort>& sameDevice);
    void appeared(Board& board);
    void gone(Board& board);
    void startWorker(Board& board);
    void startWatch(Board& board, BoardState state);
    void record(Board& board, const UpdateOutcome& outcome);
    void stopStartingBoards();
    Board* current(RunId id);
    StationNews news(StationNews::Kind kind, const Board& board) const;
    void redraw();

    StationSetup setup_;
    StationPorts& ports_;
    StationHands& hands_;
    BoardRecords& records_;
    Clock& clock_;
    StationView& view_;
    std::vector<std::unique_ptr<Board>> boards_;
    bool stopping_ = false;
    int done_ = 0;
    int failed_ = 0;
    MaybeError recordFailure_;
};

// "greeting", "updating 40%", "done", "FAILED: out of step", "removed": a row's state in words.
std::string stateWords(const StationRow& row);

}  // namespace kelvarin
