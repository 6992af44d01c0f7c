// The real kelvarin binary doing whole jobs against `kelvarin simulate`.
#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "DeviceFixture.h"

namespace kelvarin::testing {
namespace {

using CliTest = DeviceFixture;

// Whether `command` has tried its port and now pauses before it tries again: its one thread
// sleeps, which a command waiting for its port does between attempts alone.
bool pausesBetweenAttempts(const ChildProcess& command) {
    const std::string current = "/proc/" + std::to_string(command.pid()) + "/syscall";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream call(current);
        long number = -1;
        if (call >> number && number == SYS_clock_nanosleep) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// The window remembers the folder of the file chosen in its dialog; a file
// named on a command line (often relative) must not replace it.
TEST_F(CliTest, FlashLeavesTheWindowsStoredChoicesAlone) {
    const std::filesystem::path config = folder.path() / "config";
    std::filesystem::create_directories(config / "kelvarin");
    const std::string stored = "[InitValues]\nComPort=2\nFirmDir=/home/tech/fw\n";
    std::ofstream(config / "kelvarin/kelvarin.ini") << stored;
    std::filesystem::create_directories(folder.path() / "fw");
    std::filesystem::copy_file(kFixtures + "/firmware.hex", folder.path() / "fw/board.hex");
    startDevice();
    const ProcessEnd run = runProgram("/usr/bin/env",
                                      {"XDG_CONFIG_HOME=" + config.string(), KELVARIN_BINARY,
                                       "flash", "fw/board.hex", "--port", device->ptyPath()},
                                      folder.path().string());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readWholeFile(config / "kelvarin/kelvarin.ini"), stored);
}

// Code above the image never reaches the device; sending the rest anyway is
// the user's explicit choice.
TEST_F(CliTest, CodeAboveTheImageIsSentWithoutOnlyWhenAllowed) {
    const std::string hex = (folder / "board.hex").string();
    std::ofstream(hex) << ":10000000000102030405060708090A0B0C0D0E0F78\n"
                          ":04F80000EF00F00025\n:00000001FF\n";
    startDevice();
    const ProcessEnd refused = kelvarin({"flash", hex, "--port", device->ptyPath()});
    EXPECT_EQ(refused.status, 3);
    EXPECT_NE(refused.err.find("kelvarin: no (--allow-outside answers yes)"), std::string::npos)
        << refused.err;
    EXPECT_EQ(refused.out.find("COM port initialize"), std::string::npos) << "the port was opened";

    const ProcessEnd sent =
        kelvarin({"flash", hex, "--port", device->ptyPath(), "--allow-outside"});
    EXPECT_EQ(sent.status, 0) << sent.err;
    std::string image(0xF800, '\xFF');
    for (int i = 0; i < 16; ++i) {
        image[static_cast<size_t>(i)] = static_cast<char>(i);
    }
    EXPECT_TRUE(sameBytes(dumpedFlash(), image));
}

// Only a sum of 64 x 0xFF is blank: a block one below it (a lone 0xFE at 0x007F) and a block
// of 0x00 (0x00C0-0x00FF, one record) must reach the device's flash.
TEST_F(CliTest, BlocksBesideTheBlankSumReachTheDevice) {
    std::ofstream(folder / "edges.hex") << ":01007F00FE82\n"
                                        << ":4000C000" + std::string(128, '0') + "00\n"
                                        << ":00000001FF\n";
    startDevice();
    const ProcessEnd run = kelvarin({"flash", "edges.hex", "--port", device->ptyPath()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("update done: 2 of 2 blocks"), std::string::npos) << run.err;
    std::string image(0xF800, '\xFF');
    image[0x7F] = '\xFE';
    image.replace(0xC0, 64, std::string(64, '\0'));
    EXPECT_TRUE(sameBytes(dumpedFlash(), image));
}

TEST_F(CliTest, RefusedFileEndsBeforeTheDeviceIsTouched) {
    startDevice();
    std::ofstream(folder / "temp.bin") << "previous";
    std::ofstream(folder / "bad.hex")
        << ":10000000000102030405060708090A0B0C0D0E0F79\n:00000001FF\n";
    const ProcessEnd run = kelvarin({"flash", "bad.hex", "--port", device->ptyPath()});
    EXPECT_EQ(run.status, 3);
    EXPECT_NE(run.out.find("line 1: checksum mismatch (expected 78, found 79)"), std::string::npos);
    EXPECT_EQ(run.out.find("COM port initialize"), std::string::npos);
    EXPECT_EQ(readWholeFile(folder / "temp.bin"), "previous");
}

TEST_F(CliTest, FlashToAPortThatDoesNotExistFails) {
    const ProcessEnd run =
        kelvarin({"flash", kFixtures + "/firmware.hex", "--port", "/dev/kelvarin-none"});
    EXPECT_EQ(run.status, 1);
    // A --port path is what was opened, so the message names it (no COM number stands for it).
    EXPECT_NE(run.err.find(" - Impossibile aprire /dev/kelvarin-none\n"), std::string::npos)
        << run.err;
    // The port never opened: nothing was closed, so the attempt's last line is its first.
    EXPECT_TRUE(run.out.ends_with("\nCOM port initialize\n")) << run.out;
    EXPECT_EQ(run.err.find("SERIAL CHANNEL CLOSED"), std::string::npos) << run.err;
}

TEST_F(CliTest, QueryExitStatusTellsWhetherTheDeviceAnswered) {
    startDevice({"--version", "2.5"});
    ProcessEnd run = kelvarin({"query", "--port", device->ptyPath()});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("OK!! - firmware version is 2.5\n"), std::string::npos);
    run = kelvarin({"query", "--port", "/dev/kelvarin-none"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("Impossibile aprire /dev/kelvarin-none"), std::string::npos);
}

// The port appears only after the command began, as an adapter plugged in late: the log
// shows one ordinary exchange, nothing of the attempts before it.
TEST_F(CliTest, QueryAndFlashWaitForAPortThatAppearsLate) {
    const std::string late = folder / "late-port";
    ChildProcess query(KELVARIN_BINARY, {"query", "--port", late, "--wait", "20"},
                       {.workdir = folder.path().string()});
    ASSERT_TRUE(pausesBetweenAttempts(query)) << query.err();
    startDevice({"--version", "3.1"});
    std::filesystem::create_symlink(device->ptyPath(), late);
    ProcessEnd run = query.waitForExit(std::chrono::seconds(30));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "communication on " + late +
                           ":\nCOM port initialize\nTRYING communication\nresponse: k3.1\n"
                           "OK!! - firmware version is 3.1\nSERIAL CHANNEL CLOSED\n");
    EXPECT_EQ(run.err, "")
        << "no failure of the attempts before, and no waiting line off a terminal";

    std::filesystem::remove(late);
    ChildProcess flash(KELVARIN_BINARY,
                       {"flash", kFixtures + "/firmware.hex", "--port", late, "--wait", "20"},
                       {.workdir = folder.path().string()});
    ASSERT_TRUE(pausesBetweenAttempts(flash)) << flash.err();
    std::filesystem::create_symlink(device->ptyPath(), late);
    run = flash.waitForExit(std::chrono::seconds(30));
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out.find("Impossibile"), std::string::npos);
    EXPECT_EQ(run.err.find("Impossibile"), std::string::npos) << run.err;
    EXPECT_TRUE(sameBytes(dumpedFlash(), readWholeFile(kFixtures + "/firmware.bin")));
}

// A device slower to answer than one greeting waits: the open port is greeted again. One
// greeting waits longer on a loaded machine, so the answer is put off until one misses it.
TEST_F(CliTest, QueryWaitsForADeviceThatAnswersLate) {
    int delayMs = 1500;
    for (;; delayMs *= 2) {
        startDevice({"--version", "3.2", "--answer-delay-ms", std::to_string(delayMs)});
        if (kelvarin({"query", "--port", device->ptyPath()}).status == 1) {
            break;
        }
        ASSERT_LT(delayMs, 20000) << "one greeting caught a device that answers after 20 s";
    }
    // A device of its own: nothing of the last greeting may still be on its way.
    startDevice({"--version", "3.2", "--answer-delay-ms", std::to_string(delayMs)});
    const ProcessEnd run = kelvarin(
        {"query", "--port", device->ptyPath(), "--wait", std::to_string(3 * delayMs / 1000 + 10)});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(
        run.out.rfind("communication on " + device->ptyPath() + ":\nCOM port initialize\n", 0),
        std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("OK!! - firmware version is 3.2\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("K.O."), std::string::npos) << run.out;
}

// A boot loader that answers each greeting later than the greeting's read, or later than the
// pause before the next: its answer is taken once, and the update request meets no answer still
// owed to an earlier greeting.
TEST_F(CliTest, FlashWaitsForADeviceThatAnswersLate) {
    for (const int delayMs : {350, 1500}) {
        SCOPED_TRACE(std::to_string(delayMs) + " ms");
        std::filesystem::remove(dumpPath);
        startDevice({"--answer-delay-ms", std::to_string(delayMs)});
        const ProcessEnd run = kelvarin(
            {"flash", kFixtures + "/firmware.hex", "--port", device->ptyPath(), "--wait", "10"});
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_NE(run.out.find("OK!! - firmware version is 1.07\n"), std::string::npos) << run.out;
        EXPECT_TRUE(sameBytes(dumpedFlash(), readWholeFile(kFixtures + "/firmware.bin")));
    }
}

// When time is up the command fails as a single greeting does: the same lines, one
// failure message, the same exit status.
TEST_F(CliTest, WaitThatRunsOutFailsAsASingleGreeting) {
    const ProcessEnd run = kelvarin({"query", "--port", "/dev/kelvarin-none", "--wait", "1"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out,
              "communication on /dev/kelvarin-none:\nCOM port initialize\nSERIAL CHANNEL CLOSED\n");
    EXPECT_EQ(run.err,
              "kelvarin: 1 - Impossibile aprire /dev/kelvarin-none\n/dev/kelvarin-none: No such "
              "file or directory\n");
}

TEST_F(CliTest, ConvertWritesTheImageAndSaysWhatIsNotSent) {
    ProcessEnd run = kelvarin({"convert", kFixtures + "/firmware.hex", "-o", "out.bin"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(
        sameBytes(readWholeFile(folder / "out.bin"), readWholeFile(kFixtures + "/firmware.bin")));
    EXPECT_NE(run.out.find("-> out.bin\nimage CRC-32: 28E627EF\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("configuration words"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("EEPROM data"), std::string::npos);

    std::ofstream(folder / "cut.hex") << ":0400000001020304F2\n";
    run = kelvarin({"convert", "cut.hex"});
    EXPECT_EQ(run.status, 3);
    EXPECT_NE(run.err.find("truncated"), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(folder / "temp.bin"));
}

TEST_F(CliTest, UsageErrorsExitWithTwo) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"flash"}, {"flash", "a.hex", "--port", "9"}, {"query", "--bogus"}, {"frobnicate"}}) {
        const ProcessEnd run = kelvarin(args);
        EXPECT_EQ(run.status, 2) << args.front();
        EXPECT_NE(run.err.find("--help' for more information"), std::string::npos);
    }
}

}  // namespace
}  // namespace kelvarin::testing
