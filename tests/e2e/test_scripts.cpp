// What a script relies on: the port from KELVARIN_PORT, a board count it can require, and what
// Ctrl-C or SIGTERM does to an update.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "ChildProcess.h"
#include "DeviceFixture.h"

namespace kelvarin::testing {
namespace {

using namespace std::chrono_literals;

// Sets an environment variable for the programs the test runs, until the end of the scope.
class ScopedVariable {
  public:
    ScopedVariable(const char* name, const std::string& value) : name_(name) {
        setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable() { unsetenv(name_); }

  private:
    const char* name_;
};

using ScriptTest = DeviceFixture;

TEST_F(ScriptTest, KelvarinPortIsThePortWhenNoneIsGiven) {
    startDevice({"--version", "4.4"});
    {
        ScopedVariable port("KELVARIN_PORT", device->ptyPath());
        const ProcessEnd run = kelvarin({"query"});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find("OK!! - firmware version is 4.4"), std::string::npos) << run.out;

        const ProcessEnd given = kelvarin({"query", "--port", "/dev/kelvarin-none"});
        EXPECT_EQ(given.status, 1) << "--port wins over KELVARIN_PORT";
        EXPECT_NE(given.err.find("Impossibile aprire /dev/kelvarin-none"), std::string::npos);

        const ProcessEnd flashed = kelvarin({"flash", kFixtures + "/firmware.hex"});
        EXPECT_EQ(flashed.status, 0) << flashed.err;
        EXPECT_EQ(dumpedFlash(), readWholeFile(kFixtures + "/firmware.bin"));
    }
    ScopedVariable wrong("KELVARIN_PORT", "COM0");
    const ProcessEnd run = kelvarin({"query"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("KELVARIN_PORT='COM0' names no port"), std::string::npos) << run.err;
}

// Ctrl-C or SIGTERM stops an update as a lost port would: no end frame, the board stays in its
// boot loader, and the status is the one a shell gives a command a signal ended.
TEST_F(ScriptTest, AnInterruptedUpdateStopsWithoutTheEndFrame) {
    for (const auto& [signalNumber, status, name] :
         {std::tuple{SIGINT, 130, "Ctrl-C"}, std::tuple{SIGTERM, 143, "SIGTERM"}}) {
        SCOPED_TRACE(name);
        std::filesystem::remove(dumpPath);
        startDevice({"--baud-pace"});
        ChildProcess update(
            KELVARIN_BINARY,
            {"flash", kFixtures + "/full.hex", "--port", device->ptyPath(), "--json"},
            ChildSetup{.workdir = folder.path().string()});
        ASSERT_TRUE(update.waitForOutput("\"event\":\"progress\"", 30s)) << update.err();
        update.sendSignal(signalNumber);
        const ProcessEnd end = update.waitForExit(30s);
        EXPECT_EQ(end.status, status) << end.err;
        EXPECT_NE(end.err.find(std::string("kelvarin: interrupted by ") + name +
                               ": the update stopped without its end frame; the board stays in "
                               "its boot loader and can be updated again"),
                  std::string::npos)
            << end.err;
        EXPECT_NE(end.out.find("\"outcome\":\"failed\",\"exitStatus\":" + std::to_string(status) +
                               ",\"reason\":\"interrupted\""),
                  std::string::npos)
            << end.out;
        // The device answers a greeting once it has taken all the update sent before: an end
        // frame among that would have left its dump by then.
        const ProcessEnd greeted = kelvarin({"query", "--port", device->ptyPath()});
        ASSERT_EQ(greeted.status, 0) << "the board stays in its boot loader: " << greeted.err;
        EXPECT_FALSE(std::filesystem::exists(dumpPath)) << "no end frame";
        const ProcessEnd again = flash("firmware.hex");
        EXPECT_EQ(again.status, 0) << "the board takes another update: " << again.err;
    }
}

// Every result line carries a reason: a stable word a script can branch on, null when done.
TEST_F(ScriptTest, EveryResultSaysWhyInAStableWord) {
    std::ofstream(folder / "bad.hex") << ":10000000000102030405060708090A0B0C0D0E0F79\n";
    std::ofstream(folder / "nothing.hex") << ":020000040030CA\n:0200000011FFEE\n:00000001FF\n";
    std::ofstream(folder / "outside.hex")
        << ":10000000000102030405060708090A0B0C0D0E0F78\n:04F80000EF00F00025\n:00000001FF\n";
    const std::string hex = kFixtures + "/firmware.hex";
    struct Case {
        const char* name;
        std::vector<std::string> device;  // simulator options; none: no device
        std::vector<std::string> args;    // after the command, with --port DEVICE added
        const char* reason;               // nullptr: null
    };
    const Case cases[] = {
        {"done", {}, {"flash", hex}, nullptr},
        {"port that is not there",
         {},
         {"flash", hex, "--port", "/dev/kelvarin-none"},
         "cannot-open"},
        {"silent device", {"--silent-after", "0"}, {"flash", hex}, "no-answer"},
        {"adapter pulled out", {"--hangup-after", "2"}, {"flash", hex}, "port-lost"},
        {"every block rejected", {"--reject-rate", "1"}, {"flash", hex}, "rejected"},
        {"bytes when no reply is due", {"--extra-after-block", "1"}, {"flash", hex}, "out-of-step"},
        {"replies stop", {"--silent-after", "2"}, {"flash", hex}, "reply-timeout"},
        {"damaged file", {}, {"flash", "bad.hex"}, "hex-refused"},
        {"nothing for the program flash", {}, {"flash", "nothing.hex"}, "nothing-to-program"},
        {"code above 0xF7FF", {}, {"flash", "outside.hex"}, "code-outside"},
        {"another image", {}, {"flash", hex, "--expect-crc", "00000000"}, "wrong-image"},
        {"log file", {}, {"flash", hex, "--log", "/nonexistent/x.log"}, "log-file"},
        {"record file", {}, {"flash", hex, "--record", "/nonexistent/x.jsonl"}, "record-file"},
        {"query of a silent device", {"--silent-after", "0"}, {"query"}, "no-answer"},
        {"query done", {}, {"query"}, nullptr},
        {"convert of a damaged file", {}, {"convert", "bad.hex"}, "hex-refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        if (args.front() != "convert" &&
            std::find(args.begin(), args.end(), "--port") == args.end()) {
            startDevice(c.device);
            args.insert(args.end(), {"--port", device->ptyPath()});
        }
        args.push_back("--json");
        const ProcessEnd run = kelvarin(args);
        const size_t result = run.out.rfind("{\"event\":\"result\"");
        ASSERT_NE(result, std::string::npos) << run.out << run.err;
        const std::string line = run.out.substr(result);
        EXPECT_NE(line.find(c.reason == nullptr ? std::string("\"reason\":null")
                                                : "\"reason\":\"" + std::string(c.reason) + "\""),
                  std::string::npos)
            << line;
        EXPECT_EQ(c.reason == nullptr, run.status == 0) << line;
    }
}

// --expect N: a station that updated fewer boards than expected has failed.
TEST_F(ScriptTest, AStationThatUpdatedFewerBoardsThanExpectedFails) {
    startDevice();
    std::filesystem::create_directories(folder / "ports");
    std::filesystem::create_symlink(device->ptyPath(), folder / "ports" / "a");
    ChildProcess station(KELVARIN_BINARY,
                         {"station", kFixtures + "/firmware.hex", "--port",
                          (folder / "ports" / "*").string(), "--expect", "2", "--json"},
                         ChildSetup{.workdir = folder.path().string()});
    ASSERT_TRUE(station.waitForOutput("\"event\":\"result\"", 30s)) << station.err();
    station.sendSignal(SIGINT);
    const ProcessEnd end = station.waitForExit(30s);
    EXPECT_EQ(end.status, 1);
    EXPECT_NE(end.err.find("kelvarin: 1 of 2 expected boards were updated"), std::string::npos)
        << end.err;
    EXPECT_NE(end.out.find("\"expected\":2"), std::string::npos) << end.out;
}

}  // namespace
}  // namespace kelvarin::testing
