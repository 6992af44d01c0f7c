// One flash command updating several simulated devices at once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "JsonLineReading.h"
#include "ResultTable.h"
#include "RunProgram.h"
#include "SimProcess.h"
#include "TempFolder.h"

namespace kelvarin::testing {
namespace {

// Runs one flash command with several ports and checks that each board gets its own worker process
// and result while the command merges everything into one output, one log and one exit status.
// Simulated devices stand behind the ports and dump what they were sent into the test's folder,
// where it is compared with the expected image. Tests that need only the final outcome wait for
// the command to end; those about signals and lost processes keep it running, look up its workers
// in /proc, and poll up to a deadline before they act. The order of those steps matters, since
// workers can be found by parent only while the command lives.
const std::string kFixtures = KELVARIN_IMAGE_FIXTURES;
using namespace std::chrono_literals;
// Durations differ from run to run, so only their form is checked: digits, a dot and two decimals.
const std::regex kSeconds(R"(\d+\.\d\d)");

// What /proc tells of a process.
struct ProcessInfo {
    pid_t pid = 0;
    char state = '?';
    pid_t parent = 0;
    std::string startTime;          // in clock ticks since boot: a pid used again differs
    std::vector<std::string> args;  // argv, program first
};

// Reads one process from its stat and cmdline files. It gives nothing when the stat text is
// unusable, as when the process ends between being listed and being read, so callers must test the
// result first.
std::optional<ProcessInfo> processInfo(pid_t pid) {
    const std::string folder = "/proc/" + std::to_string(pid);
    const std::string stat = readWholeFile(folder + "/stat");
    // "pid (name) state parent ...": the name may hold spaces and parentheses.
    const size_t nameEnd = stat.rfind(')');
    if (nameEnd == std::string::npos) {
        return std::nullopt;
    }
    // Skips the parenthesis and the space after it. In "7 (a b) S 3" the last ")" is at 6, so the
    // fields start at 8 with "S". Splitting from the front would go wrong on the space in the
    // name.
    std::istringstream fields(stat.substr(nameEnd + 2));
    std::vector<std::string> field;
    // Twenty words are enough: counting from the state as 0, the parent is at 1 and the start time
    // at 19. The size is tested first, so no further word is read.
    for (std::string word; field.size() < 20 && fields >> word;) {
        field.push_back(word);
    }
    if (field.size() < 20) {
        return std::nullopt;
    }
    ProcessInfo info{.pid = pid,
                     .state = field[0][0],
                     .parent = static_cast<pid_t>(std::stol(field[1])),
                     .startTime = field[19],
                     .args = {}};
    // Arguments in cmdline end with a null byte, so an argument with spaces or line ends stays in
    // one piece. A zombie has an empty cmdline and ends up with no arguments.
    std::istringstream cmdline(readWholeFile(folder + "/cmdline"));
    for (std::string arg; std::getline(cmdline, arg, '\0');) {
        info.args.push_back(arg);
    }
    return info;
}

// The update workers of a command: its children once they run `flash ... --json`.
std::vector<ProcessInfo> workersOf(pid_t command) {
    std::vector<ProcessInfo> workers;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        // /proc also has entries that are not processes; only names made of digits alone are pids,
        // and stol would throw on others.
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const auto info = processInfo(static_cast<pid_t>(std::stol(name)));
        // A child that still shows the command's own arguments is not taken for a worker: with
        // several ports its argument 5 is the second "--port", while a worker has "--json" there.
        // The size check comes before the indexing.
        if (info && info->parent == command && info->args.size() > 5 && info->args[1] == "flash" &&
            info->args[5] == "--json") {
            workers.push_back(*info);
        }
    }
    return workers;
}

// Polls until enough workers are up. After 20 seconds it returns what it last saw, possibly fewer
// than count, so callers have to check the size.
std::vector<ProcessInfo> waitForWorkers(pid_t command, size_t count) {
    std::vector<ProcessInfo> workers;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // The list is replaced on every round and not added to, so a worker seen twice counts once and
    // one that has ended drops out.
    while ((workers = workersOf(command)).size() < count &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    return workers;
}

// Gone, or ended and waiting to be reaped by whoever took it on.
bool ended(const ProcessInfo& process) {
    const auto now = processInfo(process.pid);
    // A pid can be given to a new process, so the same number with another start time also means
    // that the old one is gone. The test for no information comes first because the other two read
    // through it.
    return !now || now->startTime != process.startTime || now->state == 'Z';
}

class ManyPortsTest : public ::testing::Test {
  protected:
    // Starts a simulated device that dumps to NAME.bin in the test's folder. The subcommand and
    // the dump option go in front of the given options, as "simulate" has to be the first
    // argument. The returned reference stays valid when more devices are added, since the vector
    // moves only the pointers.
    SimProcess& startDevice(const std::string& name, std::vector<std::string> options = {}) {
        options.insert(options.begin(), {"simulate", "--dump", folder / (name + ".bin")});
        devices.push_back(std::make_unique<SimProcess>(KELVARIN_BINARY, options));
        return *devices.back();
    }
    ProcessEnd kelvarin(const std::vector<std::string>& args) {
        return runProgram(KELVARIN_BINARY, args, folder.path().string());
    }

    // Declared before the devices, so it is destroyed after them: their dump files still have a
    // folder while they are being shut down.
    TempFolder folder{"kelvarin-many"};
    std::vector<std::unique_ptr<SimProcess>> devices;
};

TEST_F(ManyPortsTest, EachBoardGetsItsOwnResultAndAFailureStopsNoOther) {
    const std::string a = startDevice("a", {"--version", "1.1"}).ptyPath();
    // This board drops out midway and sits between two good ones in the port list, so the test
    // would notice a failure that spoils the port before or after it.
    const std::string lost = startDevice("lost", {"--hangup-after", "2"}).ptyPath();
    const std::string b = startDevice("b", {"--version", "2.2"}).ptyPath();
    // --wait: on a loaded machine a simulated device may miss a single greeting's window.
    const ProcessEnd run =
        kelvarin({"flash", kFixtures + "/firmware.hex", "--port", a, "--port", lost, "--port", b,
                  "--json", "--log", "record.log", "--wait", "30"});
    // One failed port is enough for status 1, although the two others are done.
    EXPECT_EQ(run.status, 1) << run.out << run.err;

    // Every line is JSON; each port ends with its own result, and a summary comes last.
    const std::vector<QJsonObject> lines = jsonLines(run.out);
    ASSERT_FALSE(lines.empty());
    std::map<std::string, QJsonObject> results;
    for (const QJsonObject& line : lines) {
        if (text(line, "event") == "result") {
            results[text(line, "port")] = line;
        }
    }
    const QJsonObject& last = lines.back();
    // The map has one entry per port, so three entries mean that every port had a result under its
    // own name.
    ASSERT_EQ(results.size(), 3u) << run.out;
    EXPECT_EQ(results[a].value("outcome").toString(), "done");
    EXPECT_EQ(results[a].value("firmwareVersion").toString(), "1.1");
    EXPECT_EQ(results[b].value("outcome").toString(), "done");
    EXPECT_EQ(results[lost].value("outcome").toString(), "failed");
    EXPECT_NE(results[lost].value("message").toString().toStdString().find("the port was lost"),
              std::string::npos);
    EXPECT_EQ(last.value("event").toString(), "summary");
    EXPECT_EQ(last.value("portsDone").toInt(), 2);
    EXPECT_EQ(last.value("exitStatus").toInt(), 1);

    const std::string image = readWholeFile(kFixtures + "/firmware.bin");
    // The device is a process of its own and may write its dump only after the command has
    // returned, so the test waits for the file.
    EXPECT_EQ(waitForFile(folder / "a.bin"), image);
    EXPECT_EQ(waitForFile(folder / "b.bin"), image);
    // The table, on stderr when stdout carries JSON: a row a port, in the order given.
    const auto rows = tableRows(run.err, 3);
    ASSERT_EQ(rows.size(), 3u);
    // The seconds cannot be predicted, so that cell is compared with itself here and only its form
    // is checked in the loop below.
    EXPECT_EQ(rows[0], (std::vector<std::string>{a, "1.1", "5/5", "0", rows[0][4], "done"}));
    EXPECT_EQ(rows[1][0], lost);
    EXPECT_EQ(rows[1][1], "1.07");
    EXPECT_TRUE(rows[1][5].starts_with("failed: update failed: the port was lost")) << rows[1][5];
    EXPECT_EQ(rows[2], (std::vector<std::string>{b, "2.2", "5/5", "0", rows[2][4], "done"}));
    for (const auto& row : rows) {
        EXPECT_TRUE(std::regex_match(row[4], kSeconds)) << row[4];
    }
    // One record for all the ports, each line of a port's log after its name.
    const std::string record = readWholeFile(folder / "record.log");
    // The space before the port and the colon after it keep one name from matching inside a longer
    // one, as /dev/pts/1 would in /dev/pts/12.
    EXPECT_NE(record.find(" " + a + ": OK!! - firmware version is 1.1\n"), std::string::npos)
        << record;
    EXPECT_NE(record.find(" " + b + ": OK!! - firmware version is 2.2\n"), std::string::npos);
    EXPECT_NE(record.find(" " + lost + ": kelvarin: update failed: the port was lost"),
              std::string::npos);
    EXPECT_NE(record.find(" port "), std::string::npos) << "the table is kept too";
}

TEST_F(ManyPortsTest, TheTableGoesToStdoutAndAllDoneExitsZero) {
    const std::string a = startDevice("a").ptyPath();
    const std::string b = startDevice("b").ptyPath();
    const ProcessEnd run =
        kelvarin({"flash", kFixtures + "/firmware.hex", "--port", a, "--port", b});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    // With a start position of 0, rfind looks at the beginning only, so this asks whether stdout
    // begins with the table's heading.
    EXPECT_EQ(run.out.rfind("port ", 0), 0u) << run.out;
    const auto rows = tableRows(run.out, 2);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{a, "1.07", "5/5", "0", rows[0][4], "done"}));
    EXPECT_EQ(rows[1], (std::vector<std::string>{b, "1.07", "5/5", "0", rows[1][4], "done"}));
    for (const auto& row : rows) {
        EXPECT_TRUE(std::regex_match(row[4], kSeconds)) << row[4];
    }
}

// Before any worker starts: the device, which ends when a port is closed, still answers.
TEST_F(ManyPortsTest, TheSamePortTwiceIsAUsageError) {
    const std::string a = startDevice("a", {"--once"}).ptyPath();
    const std::filesystem::path link = folder / "link";
    const std::filesystem::path linkToLink = folder / "link-to-link";
    std::filesystem::create_symlink(a, link);
    std::filesystem::create_symlink(link, linkToLink);
    // The pairs cover the same text twice, a link to the port, and a link to a link given first.
    // Comparing the names alone would catch only the first pair.
    for (const auto& [first, second] :
         {std::pair{a, a}, std::pair{a, link.string()}, std::pair{linkToLink.string(), a}}) {
        const ProcessEnd run =
            kelvarin({"flash", kFixtures + "/firmware.hex", "--port", first, "--port", second});
        EXPECT_EQ(run.status, 2);
        // The message must quote both names as the user typed them, not the path they lead to.
        EXPECT_NE(
            run.err.find("the same port is given twice: '" + first + "' and '" + second + "'"),
            std::string::npos)
            << run.err;
        EXPECT_EQ(run.out, "");
    }
    // "1" and "COM1" are two spellings of one port. The status is 2, for a usage error, although
    // x.hex does not exist either: the ports are compared before the file matters.
    EXPECT_EQ(kelvarin({"flash", "x.hex", "--port", "1", "--port", "COM1"}).status, 2);
    EXPECT_EQ(kelvarin({"query", "--port", a}).status, 0) << "a worker opened the port";
}

TEST_F(ManyPortsTest, AFileEveryWorkerRefusesExitsThree) {
    std::ofstream(folder / "bad.hex") << ":00000001FE\n";
    const ProcessEnd run = kelvarin(
        {"flash", "bad.hex", "--port", "/dev/kelvarin-none-a", "--port", "/dev/kelvarin-none-b"});
    // Status 3 stands for a refused file and is kept apart from 1, which a port that fails gives.
    // Neither port exists here, so 3 also shows that the file was judged first.
    EXPECT_EQ(run.status, 3) << run.out << run.err;
    for (const auto& row : tableRows(run.out, 2)) {
        EXPECT_TRUE(row[5].starts_with("refused: line 1: checksum mismatch")) << row[5];
    }
}

// A file refused, by every worker or before any starts (--expect-crc), tells each port so the
// same way: started and result, then the summary. The ports are pseudo-terminals the test
// holds: whatever reached them would wait there.
TEST_F(ManyPortsTest, ARefusedFileGivesEachPortItsResultThenTheSummary) {
    std::vector<int> lines;
    std::vector<std::string> ports;
    for (int i = 0; i < 2; ++i) {
        // The test keeps the controlling side of each pseudo-terminal. O_NONBLOCK lets the read at
        // the end return at once when nothing has arrived, and O_NOCTTY keeps the terminal from
        // becoming the test's controlling one.
        lines.push_back(posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK));
        ASSERT_GE(lines.back(), 0);
        ASSERT_EQ(grantpt(lines.back()), 0);
        // A pseudo-terminal's other side cannot be opened until it is unlocked. Without this a
        // worker could fail on the port itself, and the final check would prove nothing.
        ASSERT_EQ(unlockpt(lines.back()), 0);
        // ptsname may reuse one static buffer, so the name is copied into a string before the next
        // turn of the loop.
        ports.push_back(ptsname(lines.back()));
    }
    std::ofstream(folder / "bad.hex") << ":00000001FE\n";
    const struct {
        const char* name;
        std::vector<std::string> file;
        const char* reason;
    } cases[] = {
        {"every worker refuses it", {"bad.hex"}, "hex-refused"},
        {"refused before any worker",
         {kFixtures + "/firmware.hex", "--expect-crc", "00000000"},
         "wrong-image"},
    };
    using Events = std::map<std::string, std::vector<std::string>>;
    // Declared outside the loop so that the fields are also compared between the two cases: a
    // refusal by the workers and one made before they start must look the same to a script.
    std::optional<QStringList> resultFields;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"flash"};
        args.insert(args.end(), c.file.begin(), c.file.end());
        args.insert(args.end(), {"--port", ports[0], "--port", ports[1], "--json"});
        const ProcessEnd run = kelvarin(args);
        EXPECT_EQ(run.status, 3) << run.err;
        const std::vector<QJsonObject> events = jsonLines(run.out);
        ASSERT_FALSE(events.empty());
        Events byPort;
        // Stops before the last event, which is the summary and belongs to no single port.
        for (size_t i = 0; i + 1 < events.size(); ++i) {
            const QJsonObject& event = events[i];
            // Lines of the two ports may be mixed in any order; sorting them by port keeps the
            // order within each, and that is what is compared below.
            byPort[text(event, "port")].push_back(text(event, "event"));
            if (text(event, "event") == "result") {
                EXPECT_EQ(text(event, "reason"), c.reason);
                EXPECT_EQ(event.value("exitStatus").toInt(), 3);
                EXPECT_EQ(event.keys(), resultFields.value_or(event.keys())) << run.out;
                resultFields = event.keys();
            }
        }
        EXPECT_EQ(byPort,
                  (Events{{ports[0], {"started", "result"}}, {ports[1], {"started", "result"}}}))
            << run.out;
        const QJsonObject& summary = events.back();
        EXPECT_EQ(text(summary, "event"), "summary");
        EXPECT_EQ(text(summary, "outcome"), "refused");
        EXPECT_EQ(summary.value("ports").toInt(), 2);
        // Zero is the expected value here, so a missing field must not read as zero; the default
        // of -1 makes it fail.
        EXPECT_EQ(summary.value("portsDone").toInt(-1), 0);
    }
    for (const int line : lines) {
        char sent[64];
        // Bytes that reached the port would give a positive count. Zero or -1 both mean that there
        // was nothing to read.
        EXPECT_LE(::read(line, sent, sizeof sent), 0) << "nothing reached the port";
        ::close(line);
    }
}

// The workers are found as the command's children. One is killed while both wait for ports
// that do not exist yet; the other's port then appears, and its update goes on.
TEST_F(ManyPortsTest, EachWorkerWaitsAndOneEndedByASignalFailsAlone) {
    const std::string killed = folder / "late-a";
    const std::string late = folder / "late-b";
    const std::string hex = kFixtures + "/firmware.hex";
    // Runs in the background, unlike kelvarin(), which returns only when the program has ended:
    // the test has to act while the workers are waiting.
    ChildProcess command(KELVARIN_BINARY,
                         {"flash", hex, "--port", killed, "--port", late, "--wait", "30"},
                         {.workdir = folder.path().string()});
    const std::vector<ProcessInfo> workers = waitForWorkers(command.pid(), 2);
    // Stops here if a worker is missing, as killing or connecting the wrong set would make the
    // later checks meaningless.
    ASSERT_EQ(workers.size(), 2u) << command.err();
    for (const ProcessInfo& worker : workers) {
        // The eight are the program, flash, the file, --port and its value, --json, and --wait and
        // its value. The indexes below and the search for workers rely on this order.
        ASSERT_EQ(worker.args.size(), 8u);
        EXPECT_EQ(worker.args[2], hex);
        EXPECT_EQ(worker.args[6], "--wait");
        // Compared as a number, because the command may write the seconds it passes on in another
        // form than the "30" it was given.
        EXPECT_DOUBLE_EQ(std::stod(worker.args[7]), 30.0);
        if (worker.args[4] == killed) {
            ::kill(worker.pid, SIGKILL);
        }
    }
    // The port appears only after the other worker has been killed, so this update has to run to
    // its end with its neighbour already dead.
    std::filesystem::create_symlink(startDevice("b").ptyPath(), late);

    const ProcessEnd run = command.waitForExit(60s);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    const auto rows = tableRows(run.out, 2);
    ASSERT_EQ(rows.size(), 2u);
    // The killed worker could not report anything itself, yet its port keeps its row, in the order
    // given, with a reason supplied by the command.
    EXPECT_EQ(rows[0][0], killed);
    EXPECT_EQ(rows[0][5], "failed: the worker was ended by a signal");
    EXPECT_EQ(rows[1][0], late);
    EXPECT_EQ(rows[1][5], "done");
    // The row alone is the command's word; the dump shows that the whole image arrived at the
    // board.
    EXPECT_EQ(waitForFile(folder / "b.bin"), readWholeFile(kFixtures + "/firmware.bin"));
}

// Killed while its workers wait in silence: nothing they write fails and ends them, so only
// their parent's death can.
TEST_F(ManyPortsTest, WorkersEndWithTheCommandEvenWhenItIsKilled) {
    const std::string record = folder / "record.log";
    const std::vector<std::string> ports{folder / "late-a", folder / "late-b"};
    ChildProcess command(KELVARIN_BINARY,
                         {"flash", kFixtures + "/firmware.hex", "--port", ports[0], "--port",
                          ports[1], "--wait", "60", "--log", record},
                         {.workdir = folder.path().string()});
    // What a worker says before it waits for its port.
    const auto waiting = [&] {
        // The log is read again on each call, since the workers' lines arrive in it while the test
        // is polling.
        const std::string text = readWholeFile(record);
        return std::all_of(ports.begin(), ports.end(), [&text](const std::string& port) {
            return text.find(" " + port + ": not programmed by this boot loader") !=
                   std::string::npos;
        });
    };
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!waiting() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    // Both workers must have reached their wait before the kill. One still starting up might end
    // for another reason, and the test would pass without showing anything.
    ASSERT_TRUE(waiting()) << readWholeFile(record);
    // Listed before the kill, because orphaned processes get a new parent and workersOf finds them
    // by their old one. The stored start times let ended() recognise them later.
    const std::vector<ProcessInfo> workers = workersOf(command.pid());
    ASSERT_EQ(workers.size(), 2u) << command.err();
    command.kill();
    for (const ProcessInfo& worker : workers) {
        // Each worker gets its own 20 seconds, counted from when its turn comes.
        const auto limit = std::chrono::steady_clock::now() + 20s;
        while (!ended(worker) && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(20ms);
        }
        EXPECT_TRUE(ended(worker)) << "worker " << worker.pid << " outlived its command";
        // Cleans up after a failed check, so that a leftover worker does not go on waiting for its
        // port after the test.
        if (!ended(worker)) {
            ::kill(worker.pid, SIGKILL);
        }
    }
}

// flash on several ports keeps the station's rules: the first Ctrl-C stops the worker still
// waiting for its board at once and lets the running update finish; the second stops that too,
// on the record. Only the board that answered has a record.
TEST_F(ManyPortsTest, TheFirstCtrlCStopsTheWaitingWorkersTheSecondTheRunningUpdates) {
    const std::string slow = folder / "slow";
    const std::string absent = folder / "absent";
    // The command is given fixed names, so the two ports are easy to tell apart; "absent" is never
    // created and keeps its worker waiting. The device's pace and its 400 ms reply delay leave
    // time for two signals during one update.
    std::filesystem::create_symlink(
        startDevice("slow", {"--baud-pace", "--reply-delay-ms", "400"}).ptyPath(), slow);
    ChildProcess command(KELVARIN_BINARY,
                         {"flash", kFixtures + "/firmware.hex", "--port", slow, "--port", absent,
                          "--wait", "60", "--json", "--record", "record.jsonl"},
                         {.workdir = folder.path().string()});
    // A progress line proves that the slow update is under way. A signal sent earlier could find
    // both workers still waiting and stop both.
    ASSERT_TRUE(command.waitForOutput("\"progress\"", 30s)) << command.err();
    command.sendSignal(SIGINT);
    // Waiting for this result puts the two signals in order: the second goes out only after the
    // first has had its effect.
    ASSERT_TRUE(command.waitForOutput("\"reason\":\"interrupted\"", 30s)) << command.err();
    // Counts a port's results in the output so far. It parses the output anew at each call, so the
    // same check can be made before and after the second signal.
    const auto results = [&command](const std::string& port) {
        int found = 0;
        for (const QJsonObject& line : jsonLines(command.out())) {
            found += line.value("event").toString() == "result" &&
                     line.value("port").toString().toStdString() == port;
        }
        return found;
    };
    EXPECT_EQ(results(absent), 1) << command.out();
    EXPECT_EQ(results(slow), 0) << "the running update goes on";
    command.sendSignal(SIGINT);
    const ProcessEnd run = command.waitForExit(30s);
    // 130 is 128 + 2, the usual shell status for a program ended by SIGINT.
    EXPECT_EQ(run.status, 130) << run.err;
    // The message counts 1 and not 2, since the worker for the absent port had already stopped at
    // the first signal.
    EXPECT_NE(run.err.find("stopping the 1 running update (Ctrl-C)"), std::string::npos) << run.err;
    EXPECT_EQ(results(slow), 1);
    const std::vector<QJsonObject> records = jsonLines(readWholeFile(folder / "record.jsonl"));
    ASSERT_EQ(records.size(), 1u) << "only the board that answered";
    EXPECT_EQ(records[0].value("port").toString().toStdString(), slow);
    EXPECT_EQ(records[0].value("reason").toString(), "interrupted");
    EXPECT_FALSE(std::filesystem::exists(folder / "slow.bin")) << "no end frame";
}

// A worker whose supervisor has gone (its stdin closed) stops waiting for its board at once.
TEST_F(ManyPortsTest, AWorkerWhoseSupervisorHasGoneStops) {
    // The shell only sets the variable: exec then puts the program in the shell's place, so the
    // exit status is the worker's own. The empty input means that its stdin is at its end from the
    // start, as it would be once the supervisor has gone.
    ChildProcess worker("/bin/sh",
                        {"-c", "KELVARIN_SUPERVISOR=1 exec '" + std::string(KELVARIN_BINARY) +
                                   "' flash '" + kFixtures + "/firmware.hex' --port '" +
                                   (folder / "absent").string() + "' --json --wait 60"},
                        {.workdir = folder.path().string(), .input = ""});
    const ProcessEnd run = worker.waitForExit(30s);
    // Checked before the status, as a worker that ignored its closed stdin would still be waiting
    // when the 30 seconds are over, with --wait at 60.
    ASSERT_TRUE(run.finished) << run.err;
    // 143 is 128 + 15, the usual status for SIGTERM, although the test sends no signal: the worker
    // ends this way when it sees that its supervisor has gone.
    EXPECT_EQ(run.status, 143) << run.err;
    const std::vector<QJsonObject> lines = jsonLines(run.out);
    ASSERT_FALSE(lines.empty()) << run.out;
    EXPECT_EQ(lines.back().value("reason").toString(), "interrupted") << run.out;
}

// Paths with quotes, backslashes, a line end and bytes that are not UTF-8: every JSON line
// still parses, the devices get the file, and the ports are told apart in the results.
TEST_F(ManyPortsTest, OddPathsKeepEveryJsonLineWholeAndEveryPortApart) {
    const std::string hex = folder / "fw \"\xE9\\\n.hex";
    std::filesystem::copy_file(kFixtures + "/firmware.hex", hex);
    // The first two ports have valid UTF-8 names with characters that JSON must escape; only the
    // absent one holds an invalid byte. The links give real devices such names.
    const std::string quoted = folder / "q\"\\b";
    const std::string broken = folder / "n\nl";
    const std::string absent = "/dev/kelvarin-none-\xE9";
    std::filesystem::create_symlink(startDevice("a").ptyPath(), quoted);
    std::filesystem::create_symlink(startDevice("b").ptyPath(), broken);
    const ProcessEnd run =
        kelvarin({"flash", hex, "--port", quoted, "--port", broken, "--port", absent, "--json"});
    EXPECT_EQ(run.status, 1) << run.out << run.err;

    // Text that is not UTF-8 is U+FFFD in JSON.
    const auto lossy = [](std::string path) {
        // Works on a copy and replaces the first such byte, which is enough for these paths. The
        // byte must be there: without it find gives npos and replace throws.
        return path.replace(path.find('\xE9'), 1, "\xEF\xBF\xBD");
    };
    std::map<std::string, QJsonObject> results;
    for (const QJsonObject& line : jsonLines(run.out)) {
        if (text(line, "event") == "result") {
            // The key is the port as JSON gives it, so the absent port is looked up below under
            // its lossy name, and the other two under their real ones.
            results[text(line, "port")] = line;
            EXPECT_EQ(text(line, "hexFile"), lossy(hex));
        }
    }
    ASSERT_EQ(results.size(), 3u) << run.out;
    EXPECT_EQ(text(results[quoted], "outcome"), "done");
    EXPECT_EQ(text(results[broken], "outcome"), "done");
    EXPECT_EQ(text(results[lossy(absent)], "outcome"), "failed");
    const std::string image = readWholeFile(kFixtures + "/firmware.bin");
    EXPECT_EQ(waitForFile(folder / "a.bin"), image);
    EXPECT_EQ(waitForFile(folder / "b.bin"), image);

    // For people, each port on one line, as given, its line end and odd byte marked.
    const std::string brokenShown = folder.path().string() + "/n\xE2\x90\x8Al";
    // The literal is split because "E9" consists of hex digits and would otherwise be read as part
    // of the \xA8 before it. The result shows the byte's value between two angle brackets.
    const std::string absentShown =
        "/dev/kelvarin-none-\xE2\x9F\xA8"
        "E9\xE2\x9F\xA9";
    const auto rows = tableRows(run.err, 3);
    ASSERT_EQ(rows.size(), 3u);
    // The quote and the backslash are printable, so the table shows this name unchanged; only the
    // line end and the odd byte are replaced by marks.
    EXPECT_EQ(rows[0][0], quoted);
    EXPECT_EQ(rows[1][0], brokenShown);
    EXPECT_EQ(rows[2][0], absentShown);
    EXPECT_EQ(rows[0][5], "done");
    EXPECT_EQ(rows[1][5], "done");
    EXPECT_TRUE(rows[2][5].starts_with("failed: 1 - Impossibile aprire")) << rows[2][5];
    for (const std::string& shown : {quoted, brokenShown, absentShown}) {
        // The line end put in front lets the search also match the very first line of stderr, and
        // it demands that the text stands at the beginning of a line.
        EXPECT_NE(("\n" + run.err).find("\nkelvarin: " + shown + ": "), std::string::npos)
            << shown << " in:\n"
            << run.err;
    }
}

}  // namespace
}  // namespace kelvarin::testing
