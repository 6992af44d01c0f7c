// What a script relies on: the port from KELVARIN_PORT, a board count it can require, and what
// Ctrl-C or SIGTERM does to an update.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <thread>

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
        ChildProcess update(KELVARIN_BINARY,
                            {"flash", kFixtures + "/full.hex", "--port", device->ptyPath(),
                             "--json"},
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
        EXPECT_NE(end.out.find("\"outcome\":\"failed\""), std::string::npos) << end.out;
        std::this_thread::sleep_for(300ms);
        EXPECT_FALSE(std::filesystem::exists(dumpPath)) << "no end frame";
        const ProcessEnd again = flash("firmware.hex");
        EXPECT_EQ(again.status, 0) << "the board takes another update: " << again.err;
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
