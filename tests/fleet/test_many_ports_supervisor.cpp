// The many-port supervisor with a stand-in worker: what it makes of each way a worker can
// end, and what it hands the workers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "JsonLineReading.h"
#include "ResultTable.h"
#include "RunProgram.h"
#include "TempFolder.h"
#include "fleet/FlashManyPorts.h"
#include "report/BoardRecord.h"
#include "report/CommandLog.h"

namespace kelvarin::testing {
namespace {

// Stands for `kelvarin flash HEX --port PORT --json ...` by how PORT ends, and keeps its
// arguments, each ended by a NUL, in a file of its own.
const std::string kWorker = R"(#!/bin/sh
printf '%s\0' "$@" > "$(dirname "$0")/call.$$"
result='{"event":"result","command":"flash","outcome":"done","exitStatus":0,"message":"update done","firmwareVersion":"1.07","blocksSent":5,"blocksToSend":5,"resends":2,"seconds":0.25}'
case "$4" in
*done)
    echo '{"event":"started","command":"flash"}'
    echo "$result"
    exit 0 ;;
1)
    echo '{"event":"started","command":"flash","port":"/dev/ttyS0"}'
    echo "$result" | sed 's|"command":"flash"|&,"port":"/dev/ttyS0"|'
    exit 0 ;;
*refused)
    echo 'line 1: checksum mismatch' >&2
    echo '{"event":"result","command":"flash","outcome":"refused","exitStatus":3,"message":"line 1: checksum mismatch"}'
    exit 3 ;;
*signal)
    echo 'COM port initialize' >&2
    echo 'TRYING communication' >&2
    kill -KILL $$ ;;
*mute)
    echo 'COM port initialize' >&2
    exit 0 ;;
*crash)
    exit 1 ;;
*hostile)
    printf 'COM port initialize\n\033[2Jgone \351\302\233\r\n' >&2
    exit 1 ;;
esac
exit 99
)";

struct SupervisorRun {
    int status = -1;
    std::string out, err;
};

class ManyPortsSupervisorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::ofstream(worker) << kWorker;
        std::filesystem::permissions(worker, std::filesystem::perms::owner_all);
    }
    SupervisorRun supervise(const std::vector<std::string>& ports,
                            const std::vector<std::string>& options = {}, bool json = false,
                            const std::string& logPath = "") {
        CommandLog log;
        EXPECT_TRUE(log.open(logPath));
        RecordFile record;
        const ManyPortsJob job{.hexPath = hexPath,
                               .ports = ports,
                               .workerOptions = options,
                               .json = json,
                               .log = log,
                               .record = record,
                               .workerProgram = worker};
        SupervisorRun run;
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        run.status = runFlashOnManyPorts(job);
        run.err = ::testing::internal::GetCapturedStderr();
        run.out = ::testing::internal::GetCapturedStdout();
        return run;
    }
    // Each worker's arguments, by the port it was given.
    std::map<std::string, std::vector<std::string>> calls() {
        std::map<std::string, std::vector<std::string>> byPort;
        for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
            if (!entry.path().filename().string().starts_with("call.")) {
                continue;
            }
            std::vector<std::string> args;
            std::istringstream in(readWholeFile(entry.path()));
            for (std::string arg; std::getline(in, arg, '\0');) {
                args.push_back(arg);
            }
            byPort[args.size() > 3 ? args[3] : ""] = args;
        }
        return byPort;
    }

    TempFolder folder{"kelvarin-supervisor"};
    std::string worker = folder / "worker";
    std::string hexPath = "board.hex";
};

TEST_F(ManyPortsSupervisorTest, EachWayAWorkerEndsHasItsRowAndOnlyResultsCountAsDone) {
    const SupervisorRun run =
        supervise({"/x/done", "/x/signal", "/x/mute", "/x/crash", "1"}, {"--wait", "2.5"});
    EXPECT_EQ(run.status, 1);
    using Row = std::vector<std::string>;
    EXPECT_EQ(
        tableRows(run.out, 5),
        (std::vector<Row>{
            {"/x/done", "1.07", "5/5", "2", "0.25", "done"},
            {"/x/signal", "-", "0/0", "0", "0.00", "failed: the worker was ended by a signal"},
            {"/x/mute", "-", "0/0", "0", "0.00",
             "failed: the worker ended without a result (exit status 0)"},
            {"/x/crash", "-", "0/0", "0", "0.00",
             "failed: the worker ended without a result (exit status 1)"},
            {"/dev/ttyS0", "1.07", "5/5", "2", "0.25", "done"},
        }))
        << run.out;
    EXPECT_EQ(run.out.find("port  "), 0u) << "the table alone on stdout: " << run.out;
    // One line a port on stderr as each ends, and the end of the log of those not done.
    for (const char* line : {"kelvarin: /x/done: update done\n",
                             "kelvarin: /x/signal: the worker was ended by a signal\n",
                             "kelvarin: /x/mute: the worker ended without a result (exit "
                             "status 0)\n",
                             "kelvarin: /dev/ttyS0: update done\n",
                             "\n/x/signal, the end of its log:\nCOM port initialize\nTRYING "
                             "communication\n"}) {
        EXPECT_NE(run.err.find(line), std::string::npos) << line << "\nin:\n" << run.err;
    }

    const auto byPort = calls();
    ASSERT_EQ(byPort.size(), 5u);
    for (const auto& [port, args] : byPort) {
        EXPECT_EQ(args, (std::vector<std::string>{"flash", hexPath, "--port", port, "--json",
                                                  "--wait", "2.5"}));
    }
}

// Scripts get a result line for every port, with the reason the worker could not give.
TEST_F(ManyPortsSupervisorTest, AWorkerThatGaveNoResultStillHasAResultLineWithItsReason) {
    std::map<std::string, std::string> reasons;  // by port; "" for null
    const auto readResults = [&reasons](const SupervisorRun& run) {
        for (const QJsonObject& event : jsonLines(run.out)) {
            if (event.value("event").toString() == "result") {
                EXPECT_EQ(event.value("exitStatus").toInt(-1),
                          event.value("reason").isString() ? 1 : 0);
                reasons[event.value("port").toString().toStdString()] =
                    event.value("reason").toString().toStdString();
            }
        }
    };
    readResults(supervise({"1", "/x/signal", "/x/mute", "/x/crash"}, {}, true));
    worker = folder / "absent";
    readResults(supervise({"/x/unstarted"}, {}, true));
    EXPECT_EQ(reasons,
              (std::map<std::string, std::string>{{"/dev/ttyS0", ""},
                                                  {"/x/signal", "worker-killed"},
                                                  {"/x/mute", "no-result"},
                                                  {"/x/crash", "no-result"},
                                                  {"/x/unstarted", "worker-not-started"}}));
}

TEST_F(ManyPortsSupervisorTest, ExitStatusIsThreeOnlyWhenEveryPortRefusedTheFile) {
    const struct {
        std::vector<std::string> ports;
        int status;
    } cases[] = {
        {{"/x/a-refused", "/x/b-refused"}, 3},
        {{"/x/a-refused", "/x/b-done"}, 1},
        {{"/x/a-done", "/x/b-done"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ports[0] + " " + c.ports[1]);
        const SupervisorRun run = supervise(c.ports);
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        for (const auto& row : tableRows(run.out, 2)) {
            EXPECT_EQ(row.back(), row.front().ends_with("refused")
                                      ? "refused: line 1: checksum mismatch"
                                      : "done");
        }
    }
}

// Paths are bytes: a worker gets them as given, and what the supervisor shows of them stays
// on one line that cannot drive a terminal.
TEST_F(ManyPortsSupervisorTest, PathsOfAnyBytesReachTheWorkersAndShowOnOneLine) {
    hexPath = "b\xE9\"\\\n.hex";
    const std::string port = "/x/q\"\\\r\nl\xE9\x1b-done";
    const std::string shown =
        "/x/q\"\\\xE2\x90\x8D\xE2\x90\x8Al\xE2\x9F\xA8"
        "E9\xE2\x9F\xA9\xE2\x90\x9B-done";  // ␍ ␊ ⟨E9⟩ ␛
    const std::string logPath = folder / "many.log";
    const SupervisorRun run = supervise({port, "/x/other-done"}, {}, true, logPath);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(calls()[port],
              (std::vector<std::string>{"flash", hexPath, "--port", port, "--json"}));

    const auto rows = tableRows(run.err, 2);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].front(), shown);
    EXPECT_EQ(rows[1].front(), "/x/other-done");
    EXPECT_NE(run.err.find("kelvarin: " + shown + ": update done\n"), std::string::npos) << run.err;
    // The workers' JSON lines pass on whole, then the summary.
    std::istringstream lines(run.out);
    int objects = 0;
    for (std::string line; std::getline(lines, line); ++objects) {
        QJsonParseError error;
        QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << line;
    }
    EXPECT_EQ(objects, 5);
    // Each line of the record starts with its time: none begins inside a port's name.
    std::istringstream record(readWholeFile(logPath));
    for (std::string line; std::getline(record, line);) {
        EXPECT_TRUE(line.size() > 30 && line[4] == '-' && line[10] == 'T') << line;
    }
}

// What a worker wrote on stderr is its own affair (a crash report, a library's warning): the
// end of its log is shown as any text from outside is.
TEST_F(ManyPortsSupervisorTest, TheEndOfAWorkersLogShowsEscaped) {
    const std::string logPath = folder / "many.log";
    const SupervisorRun run = supervise({"/x/hostile", "/x/done"}, {}, false, logPath);
    EXPECT_EQ(run.status, 1);
    const std::string logged = readWholeFile(logPath);
    EXPECT_NE(logged.find("/x/hostile: \u241B[2Jgone \u27E8E9\u27E9\u27E89B\u27E9"),
              std::string::npos)
        << logged;
    EXPECT_EQ(logged.find('\x1b'), std::string::npos) << logged;
    EXPECT_NE(run.err.find("\n/x/hostile, the end of its log:\nCOM port initialize\n"
                           "\u241B[2Jgone \u27E8E9\u27E9\u27E89B\u27E9\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find('\x1b'), std::string::npos) << run.err;
}

// Many ports on a small terminal: the block stays within it, the ports still at work in view.
TEST(ProgressBlockTest, KeepsWithinTheTerminalWithTheRunningPortsInView) {
    std::vector<std::string> lines;
    std::vector<bool> running;
    for (int i = 0; i < 20; ++i) {
        lines.push_back("/dev/ttyUSB" + std::to_string(i));
        running.push_back(i == 2 || i == 9 || i == 11);
    }
    EXPECT_EQ(progressBlock(lines, running, 24), lines);
    EXPECT_EQ(
        progressBlock(lines, running, 8),
        (std::vector<std::string>{"/dev/ttyUSB2", "/dev/ttyUSB9", "/dev/ttyUSB11", "/dev/ttyUSB17",
                                  "/dev/ttyUSB18", "/dev/ttyUSB19", "(14 more ports not shown)"}));
}

}  // namespace
}  // namespace kelvarin::testing
