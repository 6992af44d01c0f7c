// The station as a model: sequences of ports appearing, going, coming back and taking second
// names, workers greeting, ending, refusing the file or being killed, records failing and
// interrupts, each judged by what the station started, stopped, recorded and told.
#include "fleet/Station.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "report/ExitStatus.h"

namespace kelvarin::testing {
namespace {

using Kind = StationNews::Kind;
namespace se = station_event;

class FakePorts : public StationPorts {
  public:
    std::vector<ListedPort> list() override { return there; }
    std::vector<ListedPort> there;
};

// What the station asked of the world, in order.
class FakeHands : public StationHands {
  public:
    struct Worker {
        RunId id;
        std::string port;
        bool running = true;
        std::optional<WorkerStop> stoppedWith{};
        bool killed = false;
    };
    struct Reminder_ {
        RunId id;
        Reminder what;
        std::chrono::milliseconds when;
    };
    // What taking a port finds: the board, unless the test says otherwise.
    BoardClaim take(BoardId board, const std::string& port) override {
        held.insert(board);
        const auto found = claims.find(port);
        return found == claims.end() ? BoardClaim{BoardTaken{}} : found->second;
    }
    void release(BoardId board) override { held.erase(board); }
    void killWorker(RunId id) override {
        for (Worker& w : workers) {
            w.killed = w.killed || w.id == id;
        }
    }
    void remind(RunId id, Reminder what, std::chrono::milliseconds when) override {
        reminders.push_back({id, what, when});
    }
    void startWorker(RunId id, const std::string& port) override {
        for (const Worker& w : workers) {
            ASSERT_FALSE(w.running && w.id.board == id.board)
                << "a second worker on board " << id.board << " while one runs";
        }
        workers.push_back({id, port});
    }
    void stopWorker(RunId id, WorkerStop how) override {
        for (Worker& w : workers) {
            if (w.id == id) {
                w.stoppedWith = how;
            }
        }
    }
    void startWatch(RunId id, const std::string& port, WatchFrom from) override {
        watches[id.board] = {id, port, from};
    }
    void stopWatch(RunId id) override { watches.erase(id.board); }

    struct Watch {
        RunId id;
        std::string port;
        WatchFrom from;
    };
    std::vector<Worker> workers;
    std::map<BoardId, Watch> watches;
    std::map<std::string, BoardClaim> claims;
    std::set<BoardId> held;
    std::vector<Reminder_> reminders;
};

class FakeRecords : public BoardRecords {
  public:
    MaybeError append(const BoardRecord& record) override {
        if (failWith) {
            return PlatformError{28, *failWith};
        }
        lines.push_back(record);
        return std::nullopt;
    }
    std::vector<BoardRecord> lines;
    std::optional<std::string> failWith;
};

class FakeClock : public Clock {
  public:
    std::chrono::milliseconds now() const override { return time; }
    void pause(std::chrono::milliseconds d) override { time += d; }
    std::chrono::milliseconds time{0};
};

class FakeView : public StationView {
  public:
    void tell(const StationNews& n) override { news.push_back(n); }
    void say(const std::string& line) override { said.push_back(line); }
    void show(const std::vector<StationRow>& r, const StationCounts&) override { rows = r; }
    int count(Kind kind, const std::string& port = "") const {
        int seen = 0;
        for (const StationNews& n : news) {
            seen += n.kind == kind && (port.empty() || n.port == port);
        }
        return seen;
    }
    std::vector<StationNews> news;
    std::vector<std::string> said;
    std::vector<StationRow> rows;
};

UpdateOutcome doneOutcome(const std::string& version = "1.07") {
    return {.firmwareVersion = version,
            .greeted = true,
            .blocksSent = 404,
            .blocksToSend = 404,
            .seconds = 4.1,
            .imageCrc = 0x822382F5,
            .exitStatus = kExitDone,
            .message = "update done"};
}

UpdateOutcome failedOutcome(FailureReason reason, int sent = 101) {
    return {.firmwareVersion = "1.07",
            .greeted = true,
            .blocksSent = sent,
            .blocksToSend = 404,
            .imageCrc = 0x822382F5,
            .reason = reason,
            .exitStatus = kExitFailed,
            .message = "update failed"};
}

class StationModelTest : public ::testing::Test {
  protected:
    // A pair of state and event the table refuses is a fault of the station, in any test.
    void TearDown() override { EXPECT_EQ(station.refusedEvents(), 0) << said(); }
    std::string said() const {
        std::string all;
        for (const std::string& line : view.said) {
            all += line + "\n";
        }
        return all;
    }
    // The reminders of `what` set for the run now on the last worker's board.
    std::vector<FakeHands::Reminder_> remindersOf(Reminder what) const {
        std::vector<FakeHands::Reminder_> found;
        for (const auto& r : hands.reminders) {
            if (r.what == what) {
                found.push_back(r);
            }
        }
        return found;
    }

    Station station{{.hexPath = "fw.hex"}, ports, hands, records, clock, view};

    void plug(const std::string& path, const std::string& device, SystemPort adapter = {}) {
        adapter.path = path;
        ports.there.push_back({path, device, adapter});
        station.handle(se::PortsChanged{});
    }
    void unplug(const std::string& path) {
        std::erase_if(ports.there, [&path](const ListedPort& p) { return p.path == path; });
        station.handle(se::PortsChanged{});
    }
    // The last worker started, and how many there were.
    const FakeHands::Worker& lastWorker() const { return hands.workers.back(); }
    RunId run() const { return lastWorker().id; }
    void greet(const std::string& version = "1.07") {
        station.handle(se::WorkerGreeted{run(), version});
    }
    void end(const UpdateOutcome& outcome) {
        hands.workers.back().running = false;
        station.handle(se::WorkerEnded{run(), outcome});
    }
    BoardState stateOf(const std::string& port) const {
        for (const StationRow& row : station.rows()) {
            if (row.port == port) {
                return row.state;
            }
        }
        ADD_FAILURE() << "no row for " << port;
        return BoardState::Removed;
    }

    FakePorts ports;
    FakeHands hands;
    FakeRecords records;
    FakeClock clock;
    FakeView view;
};

TEST_F(StationModelTest, ABoardPluggedInIsGreetedUpdatedRecordedAndWatchedUntilItLeaves) {
    plug("/dev/ttyUSB0", "/dev/ttyUSB0", {.vendorId = 0x0403, .serialNumber = "A5"});
    ASSERT_EQ(hands.workers.size(), 1u);
    EXPECT_EQ(lastWorker().port, "/dev/ttyUSB0");
    EXPECT_EQ(stateOf("/dev/ttyUSB0"), BoardState::Greeting);
    greet("1.07");
    EXPECT_EQ(stateOf("/dev/ttyUSB0"), BoardState::Updating);
    end(doneOutcome());
    EXPECT_EQ(stateOf("/dev/ttyUSB0"), BoardState::Done);
    ASSERT_EQ(records.lines.size(), 1u);
    EXPECT_TRUE(records.lines[0].done);
    EXPECT_EQ(records.lines[0].adapter.serialNumber, "A5");
    EXPECT_EQ(records.lines[0].command, "station");
    ASSERT_EQ(hands.watches.count(0), 1u);
    EXPECT_EQ(hands.watches[0].from, StationHands::WatchFrom::BoardThere);

    // Another board in the same socket: it leaves, the next one answers and is updated.
    station.handle(se::BoardLeft{hands.watches[0].id});
    EXPECT_EQ(stateOf("/dev/ttyUSB0"), BoardState::Waiting);
    EXPECT_EQ(view.count(Kind::Left), 1);
    station.handle(se::BoardArrived{hands.watches[0].id});
    EXPECT_EQ(hands.workers.size(), 2u);
    EXPECT_TRUE(hands.watches.empty()) << "the watch gives the port to the worker";
    EXPECT_EQ(station.counts().done, 1);
    EXPECT_EQ(station.exitStatus(), kExitDone);
}

// A USB reset or a loose cable: the port goes during the update and comes back at the same
// path. The worker is never dropped: its board ends with its own result and record, and only
// then does the board that came back get an update of its own.
TEST_F(StationModelTest, APortGoneAndBackDuringAnUpdateEndsItsOwnUpdateFirst) {
    for (const bool lost : {true, false}) {
        SCOPED_TRACE(lost ? "the update lost its port" : "the update finished on its open port");
        FakeHands fresh;
        hands = fresh;
        records.lines.clear();
        ports.there.clear();
        Station s({.hexPath = "fw.hex"}, ports, hands, records, clock, view);
        ports.there = {{"/tmp/ports/a", "/dev/pts/3"}};
        s.handle(se::PortsChanged{});
        s.handle(se::WorkerGreeted{run(), "1.07"});
        ports.there.clear();
        s.handle(se::PortsChanged{});
        EXPECT_FALSE(lastWorker().stoppedWith) << "a greeted board's worker runs on";
        ports.there = {{"/tmp/ports/a", "/dev/pts/3"}};
        s.handle(se::PortsChanged{});
        EXPECT_EQ(hands.workers.size(), 1u) << "no second worker while the first runs";
        hands.workers.back().running = false;
        s.handle(
            se::WorkerEnded{run(), lost ? failedOutcome(FailureReason::PortLost) : doneOutcome()});
        ASSERT_EQ(records.lines.size(), 1u);
        EXPECT_EQ(records.lines[0].reason,
                  lost ? std::optional(FailureReason::PortLost) : std::nullopt);
        ASSERT_EQ(hands.workers.size(), 2u) << "the board that came back is a new update";
        EXPECT_TRUE(hands.workers.back().running);
        EXPECT_EQ(s.rows().size(), 1u) << "one port, one board";
    }
}

// A board that goes before it answered has nothing to finish: its worker is stopped; back
// before that worker has ended, it waits for it rather than starting a second one.
TEST_F(StationModelTest, APortGoneBeforeAnyAnswerStopsItsWorkerAndWaitsForItsEnd) {
    plug("/dev/ttyUSB0", "/dev/ttyUSB0");
    unplug("/dev/ttyUSB0");
    EXPECT_EQ(lastWorker().stoppedWith, WorkerStop::BeforeUpdate);
    EXPECT_EQ(view.count(Kind::Gone), 1);
    plug("/dev/ttyUSB0", "/dev/ttyUSB0");
    EXPECT_EQ(hands.workers.size(), 1u);
    end({.exitStatus = kExitFailed, .message = "interrupted"});
    EXPECT_EQ(hands.workers.size(), 2u) << "then the board there gets its own";
    EXPECT_TRUE(records.lines.empty()) << "no board answered: nothing to record";
    EXPECT_EQ(station.counts().failed, 0);

    unplug("/dev/ttyUSB0");
    end({.exitStatus = kExitFailed});
    EXPECT_EQ(stateOf("/dev/ttyUSB0"), BoardState::Removed);
    EXPECT_TRUE(hands.watches.empty());
}

// udev makes a by-id link after the device node, and publishes the serial number after the
// vid:pid: a second name of a known adapter is the same board, and what a later listing knows
// is added to what is known.
TEST_F(StationModelTest, ASecondNameOfAnAdapterIsTheSameBoardAndItsIdentityGrows) {
    plug("/dev/ttyUSB0", "/dev/ttyUSB0", {.vendorId = 0x0403, .productId = 0x6001});
    greet();
    plug("/dev/serial/by-id/usb-FTDI_A5-if00", "/dev/ttyUSB0",
         {.byId = "/dev/serial/by-id/usb-FTDI_A5-if00",
          .vendorId = 0x0403,
          .productId = 0x6001,
          .serialNumber = "A5"});
    EXPECT_EQ(hands.workers.size(), 1u) << "no greeting on another name of a board at work";
    EXPECT_EQ(station.rows().size(), 1u);
    ports.there[0].adapter = {.path = "/dev/ttyUSB0"};  // a listing that knows less
    end(doneOutcome());
    ASSERT_EQ(records.lines.size(), 1u);
    EXPECT_EQ(records.lines[0].adapter.serialNumber, "A5");
    EXPECT_EQ(records.lines[0].adapter.byId, "/dev/serial/by-id/usb-FTDI_A5-if00");
    EXPECT_EQ(records.lines[0].adapter.vendorId, 0x0403);
    EXPECT_EQ(station.counts().done, 1);

    // Its node gone and a new one with the same serial number: the adapter renumbered.
    ports.there.clear();
    station.handle(se::PortsChanged{});
    plug("/dev/ttyUSB1", "/dev/ttyUSB1",
         {.vendorId = 0x0403, .productId = 0x6001, .serialNumber = "A5"});
    EXPECT_EQ(station.rows().size(), 1u) << "one adapter, one board";
    EXPECT_EQ(lastWorker().port, "/dev/ttyUSB1");
}

TEST_F(StationModelTest, AdaptersWithoutSerialNumbersAreTwoBoards) {
    plug("/dev/ttyUSB0", "/dev/ttyUSB0", {.vendorId = 0x1a86, .productId = 0x7523});
    plug("/dev/ttyUSB1", "/dev/ttyUSB1", {.vendorId = 0x1a86, .productId = 0x7523});
    EXPECT_EQ(hands.workers.size(), 2u);
    EXPECT_EQ(station.rows().size(), 2u);
}

// How each end of a worker counts, what it records and what its news says.
TEST_F(StationModelTest, EveryEndOfABoardThatAnsweredIsCountedAndRecordedWithItsReason) {
    const struct {
        const char* name;
        UpdateOutcome outcome;
        bool done;
        std::optional<FailureReason> reason;
    } cases[] = {
        {"done", doneOutcome(), true, std::nullopt},
        {"port lost", failedOutcome(FailureReason::PortLost), false, FailureReason::PortLost},
        // The file rebuilt during the shift: the worker refuses it before any greeting.
        {"file refused",
         {.reason = FailureReason::UnexpectedImage,
          .exitStatus = kExitRefused,
          .message = "image CRC-32 is 28E627EF, expected 822382F5"},
         false,
         FailureReason::UnexpectedImage},
        {"HEX unreadable",
         {.reason = FailureReason::HexRefused, .exitStatus = kExitRefused, .message = "line 3"},
         false,
         FailureReason::HexRefused},
        {"killed by a signal",
         {.greeted = true,
          .reason = FailureReason::WorkerKilled,
          .message = "the worker was ended by a signal"},
         false,
         FailureReason::WorkerKilled},
        {"no result, no reason given",
         {.greeted = true, .exitStatus = kExitFailed, .message = "the worker ended"},
         false,
         FailureReason::NoResult},
    };
    int port = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = "/dev/ttyUSB" + std::to_string(port++);
        plug(path, path);
        if (c.outcome.greeted) {
            greet();
        }
        end(c.outcome);
        ASSERT_FALSE(records.lines.empty());
        const BoardRecord& record = records.lines.back();
        EXPECT_EQ(record.port, path);
        EXPECT_EQ(record.done, c.done);
        EXPECT_EQ(record.reason, c.reason) << "null only when done";
        EXPECT_EQ(record.message, c.outcome.message);
        const StationNews& result = view.news.back();
        ASSERT_EQ(result.kind, Kind::Result);
        EXPECT_EQ(result.outcome.exitStatus, c.done ? kExitDone : kExitFailed)
            << "a refused file fails the board";
        EXPECT_EQ(result.outcome.reason, c.reason);
        EXPECT_EQ(stateOf(path), c.done ? BoardState::Done : BoardState::Failed);
    }
    EXPECT_EQ(station.counts().done, 1);
    EXPECT_EQ(station.counts().failed, 5);
    EXPECT_EQ(station.exitStatus(), kExitFailed);
}

TEST_F(StationModelTest, ARecordThatCannotBeWrittenStopsNewBoardsAndFailsTheRun) {
    plug("/dev/ttyUSB0", "/dev/ttyUSB0");
    greet();
    plug("/dev/ttyUSB1", "/dev/ttyUSB1");
    greet();
    records.failWith = "cannot write record file r.jsonl: No space left on device";
    hands.workers[0].running = false;
    station.handle(se::WorkerEnded{hands.workers[0].id, doneOutcome()});
    ASSERT_EQ(view.said.size(), 1u);
    EXPECT_NE(view.said[0].find("No space left on device"), std::string::npos);
    EXPECT_FALSE(hands.workers[1].stoppedWith) << "the running update finishes";
    EXPECT_FALSE(station.finished());
    plug("/dev/ttyUSB2", "/dev/ttyUSB2");
    EXPECT_EQ(hands.workers.size(), 2u) << "no new board starts";
    EXPECT_TRUE(hands.watches.empty());
    end(doneOutcome());
    EXPECT_TRUE(station.finished());
    EXPECT_TRUE(station.recordFailure());
    EXPECT_EQ(station.exitStatus(), kExitFailed);
}

// Ctrl-C: no new board, the boards at work finish; Ctrl-C again: they are stopped as the
// station was, and a line says so.
TEST_F(StationModelTest, TheFirstInterruptLetsUpdatesFinishTheSecondStopsThem) {
    plug("/dev/ttyUSB0", "/dev/ttyUSB0");
    greet();
    plug("/dev/ttyUSB1", "/dev/ttyUSB1");  // greeting, no board yet
    station.handle(se::Interrupted{1, se::StopCause::CtrlC});
    ASSERT_EQ(view.said.size(), 1u);
    EXPECT_NE(view.said[0].find("again stops them"), std::string::npos) << view.said[0];
    EXPECT_FALSE(hands.workers[0].stoppedWith);
    EXPECT_EQ(hands.workers[1].stoppedWith, WorkerStop::BeforeUpdate) << "no board answered there";
    hands.workers[1].running = false;
    station.handle(se::WorkerEnded{hands.workers[1].id, {.exitStatus = kExitFailed}});
    plug("/dev/ttyUSB2", "/dev/ttyUSB2");
    EXPECT_EQ(hands.workers.size(), 2u);
    EXPECT_FALSE(station.finished());

    station.handle(se::Interrupted{2, se::StopCause::CtrlC});
    EXPECT_EQ(hands.workers[0].stoppedWith, WorkerStop::EvenUpdating);
    ASSERT_EQ(view.said.size(), 2u);
    EXPECT_NE(view.said[1].find("stopping the 1 running update (Ctrl-C)"), std::string::npos)
        << view.said[1];
    hands.workers[0].running = false;
    station.handle(se::WorkerEnded{hands.workers[0].id, failedOutcome(FailureReason::Interrupted)});
    EXPECT_TRUE(station.finished());
    EXPECT_EQ(records.lines.size(), 1u) << "the stopped board has its record";
}

// Events of a run that has ended move nothing.
TEST_F(StationModelTest, EventsOfAnEndedRunAreIgnored) {
    plug("/dev/ttyUSB0", "/dev/ttyUSB0");
    const RunId first = run();
    greet();
    end(doneOutcome());
    station.handle(se::WorkerEnded{first, failedOutcome(FailureReason::OutOfStep)});
    station.handle(se::WorkerGreeted{first, "9.99"});
    EXPECT_EQ(records.lines.size(), 1u);
    EXPECT_EQ(stateOf("/dev/ttyUSB0"), BoardState::Done);
    EXPECT_EQ(station.counts().failed, 0);
}

TEST_F(StationModelTest, ProgressIsToldAtMostEveryTenthOfASecondABoard) {
    plug("/dev/ttyUSB0", "/dev/ttyUSB0");
    greet();
    for (int sent = 1; sent <= 10; ++sent) {
        clock.time += std::chrono::milliseconds(30);
        station.handle(se::WorkerProgress{run(), sent, 404, 0, sent * 0.03});
    }
    EXPECT_EQ(view.count(Kind::Progress), 3);  // at 30, 150 and 270 ms
    EXPECT_EQ(view.rows[0].percent, 10 * 100 / 404);
}

TEST_F(StationModelTest, ExpectedBoardsNotReachedFailTheRun) {
    Station s({.hexPath = "fw.hex", .expectedBoards = 2}, ports, hands, records, clock, view);
    ports.there = {{"/dev/ttyUSB0", "/dev/ttyUSB0"}};
    s.handle(se::PortsChanged{});
    s.handle(se::WorkerGreeted{run(), "1.07"});
    hands.workers.back().running = false;
    s.handle(se::WorkerEnded{run(), doneOutcome()});
    EXPECT_EQ(s.exitStatus(), kExitFailed);
}

// The stop race: a worker asked to stop before its update may have begun it already. It decides:
// one that had begun goes on and ends with its own result, and the reminder set for the stop
// does not end it by force; one that says nothing in time is ended by force.
TEST_F(StationModelTest, AWorkerAskedToStopBeforeItsUpdateDecidesAndOnlyASilentOneIsKilled) {
    plug("/dev/ttyUSB0", "/dev/ttyUSB0");
    unplug("/dev/ttyUSB0");
    ASSERT_EQ(lastWorker().stoppedWith, WorkerStop::BeforeUpdate);
    ASSERT_EQ(remindersOf(Reminder::WaitStopOverdue).size(), 1u);
    const auto overdue = remindersOf(Reminder::WaitStopOverdue)[0];
    EXPECT_EQ(overdue.when, clock.time + supervisor_rules::kStopGrace);
    greet();  // it had sent its update request before the message came
    clock.time = overdue.when;
    station.handle(se::Remind{overdue.id, overdue.what});
    EXPECT_FALSE(lastWorker().killed) << "an update that had begun is not ended by force";
    end(failedOutcome(FailureReason::PortLost));
    ASSERT_EQ(records.lines.size(), 1u);
    EXPECT_EQ(records.lines[0].reason, FailureReason::PortLost) << "its own reason, not killed";
    EXPECT_EQ(stateOf("/dev/ttyUSB0"), BoardState::Removed);

    plug("/dev/ttyUSB1", "/dev/ttyUSB1");
    station.handle(se::Interrupted{1, se::StopCause::Terminate});
    const auto silent = remindersOf(Reminder::WaitStopOverdue).back();
    EXPECT_EQ(silent.id, run());
    station.handle(se::Remind{silent.id, silent.what});
    EXPECT_TRUE(lastWorker().killed) << "no news in time: ended by force";
    ASSERT_FALSE(view.said.empty());
    EXPECT_NE(view.said.back().find("ended by force"), std::string::npos) << said();
    end({.reason = FailureReason::WorkerKilled, .exitStatus = kExitFailed});
    EXPECT_EQ(records.lines.size(), 1u) << "no board answered there: no record";
    EXPECT_TRUE(station.finished());
}

// Every cause of a stop is the same: the first lets the running updates finish, the second
// stops them (SIGTERM twice as Ctrl-C twice), each said with its cause; a reminder of a run
// that has ended moves nothing.
TEST_F(StationModelTest, EachCauseOfAStopActsAlikeTheFirstLetsUpdatesFinishTheSecondStopsThem) {
    const struct {
        se::StopCause cause;
        const char* words;
    } causes[] = {{se::StopCause::CtrlC, "Ctrl-C"},
                  {se::StopCause::Terminate, "SIGTERM"},
                  {se::StopCause::Hangup, "SIGHUP"},
                  {se::StopCause::OutputClosed, "stdout closed"}};
    for (const auto& c : causes) {
        SCOPED_TRACE(c.words);
        FakeHands fresh;
        hands = fresh;
        ports.there.clear();
        view.said.clear();
        Station s({.hexPath = "fw.hex"}, ports, hands, records, clock, view);
        ports.there = {{"/dev/ttyUSB0", "/dev/ttyUSB0"}};
        s.handle(se::PortsChanged{});
        s.handle(se::WorkerGreeted{run(), "1.07"});
        s.handle(se::Interrupted{1, c.cause});
        EXPECT_FALSE(lastWorker().stoppedWith);
        ASSERT_EQ(view.said.size(), 1u);
        EXPECT_NE(view.said[0].find(c.words), std::string::npos) << view.said[0];
        s.handle(se::Interrupted{2, c.cause});
        EXPECT_EQ(lastWorker().stoppedWith, WorkerStop::EvenUpdating);
        ASSERT_EQ(view.said.size(), 2u);
        EXPECT_NE(view.said[1].find("stopping the 1 running update (" + std::string(c.words)),
                  std::string::npos)
            << view.said[1];
        const auto overdue = hands.reminders.back();
        ASSERT_EQ(overdue.what, Reminder::StopOverdue);
        hands.workers.back().running = false;
        s.handle(se::WorkerEnded{run(), failedOutcome(FailureReason::Interrupted)});
        s.handle(se::Remind{overdue.id, overdue.what});
        EXPECT_FALSE(lastWorker().killed) << "a reminder of an ended run";
        EXPECT_TRUE(s.finished());
        EXPECT_EQ(s.refusedEvents(), 0);
    }
}

// Another process holds the board: shown as held, said once, no worker, no record, not failed;
// looked at again at each listing and at each reminder, and taken once it is let go.
TEST_F(StationModelTest, ABoardHeldElsewhereIsLeftAloneUntilItIsLetGo) {
    hands.claims["/dev/ttyUSB0"] = BoardHeld{"process 4711 (kelvarin station other.hex)"};
    plug("/dev/ttyUSB0", "/dev/ttyUSB0");
    EXPECT_TRUE(hands.workers.empty());
    EXPECT_EQ(stateOf("/dev/ttyUSB0"), BoardState::Held);
    EXPECT_EQ(stateWords(station.rows()[0]), "held by process 4711 (kelvarin station other.hex)");
    ASSERT_EQ(view.said.size(), 1u);
    EXPECT_NE(view.said[0].find("held by process 4711"), std::string::npos);
    station.handle(se::PortsChanged{});
    auto again = remindersOf(Reminder::LookAgain);
    ASSERT_EQ(again.size(), 2u) << "one a look";
    EXPECT_EQ(again.back().when, clock.time + Station::kLookAgainAfter);
    station.handle(se::Remind{again.front().id, again.front().what});  // of an earlier look
    EXPECT_EQ(view.said.size(), 1u) << "said once";
    EXPECT_EQ(station.counts().failed, 0);
    EXPECT_EQ(station.exitStatus(), kExitDone);

    hands.claims.clear();  // the other process let go
    again = remindersOf(Reminder::LookAgain);
    station.handle(se::Remind{again.back().id, again.back().what});
    ASSERT_EQ(hands.workers.size(), 1u);
    EXPECT_EQ(stateOf("/dev/ttyUSB0"), BoardState::Greeting);
    greet();
    end(doneOutcome());
    EXPECT_EQ(records.lines.size(), 1u);
    EXPECT_EQ(hands.held.count(0), 1u) << "kept while the board is there";
    unplug("/dev/ttyUSB0");
    EXPECT_EQ(hands.held.count(0), 0u) << "let go when it leaves";
}

// A port that cannot be opened: its row and a result say why in the system's words, once;
// it is counted and fails the run; looked at again, it is updated once it opens.
TEST_F(StationModelTest, APortThatCannotBeOpenedIsSaidOnceCountedAndTriedAgain) {
    hands.claims["/dev/ttyUSB0"] =
        PortRefused{FailureReason::Permission, "cannot open /dev/ttyUSB0: Permission denied"};
    plug("/dev/ttyUSB0", "/dev/ttyUSB0");
    EXPECT_TRUE(hands.workers.empty());
    EXPECT_EQ(stateOf("/dev/ttyUSB0"), BoardState::Unopenable);
    EXPECT_NE(stateWords(station.rows()[0]).find("Permission denied"), std::string::npos);
    station.handle(se::PortsChanged{});
    const auto again = remindersOf(Reminder::LookAgain);
    station.handle(se::Remind{again.back().id, again.back().what});
    EXPECT_EQ(view.count(Kind::Result), 1) << "once";
    const StationNews& result = view.news[1];
    ASSERT_EQ(result.kind, Kind::Result);
    EXPECT_EQ(result.outcome.reason, FailureReason::Permission);
    EXPECT_EQ(result.outcome.message, "cannot open /dev/ttyUSB0: Permission denied");
    EXPECT_EQ(station.counts().unopenable, 1);
    EXPECT_EQ(station.exitStatus(), kExitFailed);
    EXPECT_TRUE(records.lines.empty()) << "no board answered";

    hands.claims.clear();
    station.handle(se::PortsChanged{});
    EXPECT_EQ(hands.workers.size(), 1u);
}

// No worker could be started (the program deleted mid-shift): the board fails with its
// reason, on the record, counted.
TEST_F(StationModelTest, AWorkerThatCannotBeStartedFailsTheBoardOnTheRecord) {
    plug("/dev/ttyUSB0", "/dev/ttyUSB0");
    end({.reason = FailureReason::WorkerNotStarted,
         .exitStatus = kExitFailed,
         .message = "no worker could be started: No such file or directory"});
    ASSERT_EQ(records.lines.size(), 1u);
    EXPECT_EQ(records.lines[0].reason, FailureReason::WorkerNotStarted);
    EXPECT_EQ(stateOf("/dev/ttyUSB0"), BoardState::Failed);
    EXPECT_EQ(station.counts().failed, 1);
    EXPECT_EQ(station.exitStatus(), kExitFailed);
}

// A device node used again by another board (pseudo-terminals, ttyUSB numbers) under other
// names is another board with its own row; back under a name it had, it is the same board.
TEST_F(StationModelTest, ADeviceNodeUsedAgainUnderOtherNamesIsAnotherBoard) {
    plug("/tmp/ports/a", "/dev/pts/3");
    greet();
    end(doneOutcome());
    unplug("/tmp/ports/a");
    plug("/tmp/ports/b", "/dev/pts/3");
    ASSERT_EQ(station.rows().size(), 2u);
    EXPECT_EQ(station.rows()[0].state, BoardState::Removed);
    EXPECT_EQ(stateOf("/tmp/ports/b"), BoardState::Greeting);
    greet();
    end(failedOutcome(FailureReason::OutOfStep));
    EXPECT_EQ(station.rows()[0].done, 1);
    EXPECT_EQ(station.rows()[0].failed, 0) << "b's failure is b's alone";
    unplug("/tmp/ports/b");
    plug("/tmp/ports/a", "/dev/pts/3");
    EXPECT_EQ(station.rows().size(), 2u) << "a, back under its name";
    EXPECT_EQ(stateOf("/tmp/ports/a"), BoardState::Greeting);
}

// An event that cannot happen in a board's state is refused aloud, never dropped in silence.
TEST(StationTableTest, AnEventThatCannotHappenIsRefusedAloud) {
    FakePorts ports;
    FakeHands hands;
    FakeRecords records;
    FakeClock clock;
    FakeView view;
    Station station({.hexPath = "fw.hex"}, ports, hands, records, clock, view);
    ports.there = {{"/dev/ttyUSB0", "/dev/ttyUSB0"}};
    station.handle(se::PortsChanged{});
    station.handle(se::BoardLeft{hands.workers.back().id});  // a watch's news for a worker's run
    EXPECT_EQ(station.refusedEvents(), 1);
    ASSERT_EQ(view.said.size(), 1u);
    EXPECT_NE(view.said[0].find("left for /dev/ttyUSB0 while greeting"), std::string::npos)
        << view.said[0];
    station.handle(se::WorkerGreeted{hands.workers.back().id, "1.07"});
    EXPECT_EQ(station.rows()[0].state, BoardState::Updating) << "nothing else moved";
}

}  // namespace
}  // namespace kelvarin::testing
