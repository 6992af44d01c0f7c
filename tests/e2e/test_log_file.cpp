// --log FILE through the real binary, against `kelvarin simulate`.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>

#include "DeviceFixture.h"

namespace kelvarin::testing {
namespace {

// Runs the program with --log and takes the written file apart into time stamps, the text after
// them, and lines that have no stamp. With the stamps removed, the text can be compared with what
// the same run printed, so a line that is lost, added or moved shows up. The remaining tests cover
// a log that cannot be opened, one that cannot be written, and device text holding terminal
// control bytes. Device, folder and command runner come from the shared fixture.
const std::regex kStampedLine(R"((\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d) (.*))");

struct LogFileLines {
    // Kept in file order, so that a test can check that time never runs backwards.
    std::vector<std::string> stamps;
    std::string text;  // the lines without their stamps
    std::vector<std::string> unstamped;
};

LogFileLines splitLogFile(const std::string& content) {
    LogFileLines lines;
    std::istringstream in(content);
    std::string line;
    std::smatch match;
    while (std::getline(in, line)) {
        // The whole line has to fit the pattern. A dot in this regex grammar does not match a
        // carriage return, so a line with a stray one lands among the unstamped lines.
        if (std::regex_match(line, match, kStampedLine)) {
            // The match points into line, so its parts have to be copied out before the next
            // getline overwrites that string.
            lines.stamps.push_back(match[1]);
            // getline removed the line end; putting it back makes the text comparable with the
            // program's output byte for byte.
            lines.text += match[2].str() + "\n";
        } else {
            lines.unstamped.push_back(line);
        }
    }
    return lines;
}

using LogFileCliTest = DeviceFixture;

TEST_F(LogFileCliTest, QueryThenFlashAppendBothSessionsWithATimeOnEveryLine) {
    startDevice();
    // The two runs name the same file in both accepted spellings, "--log FILE" here and
    // "--log=FILE" below; the second must append to the first one's lines.
    const ProcessEnd query = kelvarin({"query", "--port", device->ptyPath(), "--log", "bench.log"});
    ASSERT_EQ(query.status, 0) << query.err;
    const ProcessEnd flash = kelvarin(
        {"flash", kFixtures + "/firmware.hex", "--port", device->ptyPath(), "--log=bench.log"});
    ASSERT_EQ(flash.status, 0) << flash.err;

    const LogFileLines log = splitLogFile(readWholeFile(folder / "bench.log"));
    // gtest evaluates the streamed part only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(log.unstamped.empty()) << log.unstamped.front();
    // The sessions' lines as printed, one after the other, and the update's result.
    EXPECT_EQ(log.text, query.out + flash.out + flash.err);
    EXPECT_NE(log.text.find("OK!! - firmware version is 1.07\n"), std::string::npos);
    EXPECT_NE(log.text.find("End...\nSERIAL CHANNEL CLOSED\nkelvarin: update done"),
              std::string::npos)
        << log.text;
    // Comparing the stamps as strings gives time order, since their digits have fixed widths and
    // run from year to millisecond, as long as the zone offset stays the same. Equal neighbours
    // are accepted.
    EXPECT_TRUE(std::is_sorted(log.stamps.begin(), log.stamps.end()));
}

// An update that fails midway keeps its record to the end: every line as printed, the blocks
// that went, the failure and the result line last.
TEST_F(LogFileCliTest, AFailedUpdateKeepsItsWholeSession) {
    startDevice({"--hangup-after", "2"});
    const ProcessEnd run = kelvarin(
        {"flash", kFixtures + "/firmware.hex", "--port", device->ptyPath(), "--log", "f.log"});
    ASSERT_EQ(run.status, 1) << run.err;

    const LogFileLines log = splitLogFile(readWholeFile(folder / "f.log"));
    EXPECT_TRUE(log.unstamped.empty()) << log.unstamped.front();
    EXPECT_EQ(log.text, run.out + run.err);
    EXPECT_NE(log.text.find("OK!! - firmware version is 1.07\n"), std::string::npos) << log.text;
    // Two ".k" pairs agree with the 2 given to --hangup-after; the dot that follows has no k of
    // its own.
    EXPECT_NE(log.text.find("\n.k.k."), std::string::npos) << "the blocks sent: " << log.text;
    EXPECT_NE(log.text.find("\nUPDATE FAILED: the port was lost ("), std::string::npos) << log.text;
    EXPECT_TRUE(log.text.ends_with(", image CRC-32 28E627EF from " + kFixtures + "/firmware.hex\n"))
        << log.text;
    // Finds where the last line begins. The search starts at size - 2 to pass over the final line
    // end: in "a\nbc\n", of size 5, it starts at 3, finds the line end at 1 and gives 2, the start
    // of "bc". With only one line, npos + 1 wraps to 0, which is right too.
    const size_t result = log.text.rfind('\n', log.text.size() - 2) + 1;
    EXPECT_TRUE(log.text.substr(result).starts_with("kelvarin: update failed: the port was lost ("))
        << log.text.substr(result);
    EXPECT_EQ(log.text.find("End..."), std::string::npos) << log.text;
    EXPECT_TRUE(std::is_sorted(log.stamps.begin(), log.stamps.end()));
}

TEST_F(LogFileCliTest, ALogFileThatCannotBeOpenedEndsEveryCommandBeforeTheDevice) {
    // --once: a command that opened the port and closed it again would end the device.
    startDevice({"--once"});
    // The folder "missing" is not created, so opening a file inside it must fail with "No such
    // file or directory".
    const std::string unopenable = (folder / "missing" / "bench.log").string();
    const std::string hex = kFixtures + "/firmware.hex";
    const std::string port = device->ptyPath();
    const std::vector<std::vector<std::string>> commands = {{"query", "--port", port},
                                                            {"flash", hex, "--port", port},
                                                            {"monitor", "--port", port},
                                                            {"convert", hex},
                                                            {"ports"},
                                                            {"demo"},
                                                            {"simulate"}};
    // Taken by value, since the log option is added to each command while the list itself is
    // const.
    for (std::vector<std::string> args : commands) {
        args.insert(args.end(), {"--log", unopenable});
        const ProcessEnd run = kelvarin(args);
        EXPECT_EQ(run.status, 1) << args.front();
        EXPECT_EQ(run.err,
                  "kelvarin: cannot open log file " + unopenable + ": No such file or directory\n")
            << args.front();
        EXPECT_EQ(run.out, "") << args.front();
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "temp.bin"));
    // The device was started with --once, so it can still answer only if none of the commands
    // above opened and closed its port.
    const ProcessEnd query = kelvarin({"query", "--port", port});
    EXPECT_EQ(query.status, 0) << "the device was touched: " << query.err;
}

TEST_F(LogFileCliTest, WhyAJobDidNotHappenIsInTheLogToo) {
    const ProcessEnd run = kelvarin({"query", "--port", "/dev/kelvarin-none", "--log", "q.log"});
    EXPECT_EQ(run.status, 1);
    // This has to stop the test on failure: an empty stderr would be found in any log, and the
    // search for run.err below would prove nothing.
    ASSERT_NE(run.err.find("Impossibile aprire /dev/kelvarin-none"), std::string::npos) << run.err;
    const LogFileLines log = splitLogFile(readWholeFile(folder / "q.log"));
    EXPECT_TRUE(log.unstamped.empty()) << log.unstamped.front();
    EXPECT_NE(log.text.find(run.err), std::string::npos) << log.text;
    EXPECT_NE(log.text.find("COM port initialize\n"), std::string::npos) << log.text;
}

// The board is updated all the same; the command fails, since its log is not whole.
TEST_F(LogFileCliTest, AFailedWriteIsToldOnceTheUpdateGoesOnAndTheCommandFails) {
    startDevice();
    // On Linux, /dev/full opens normally but fails every write with "No space left on device", so
    // the log breaks after the command has started.
    const ProcessEnd run = kelvarin(
        {"flash", kFixtures + "/firmware.hex", "--port", device->ptyPath(), "--log", "/dev/full"});
    EXPECT_EQ(run.status, 1) << run.err;
    const std::string told =
        "kelvarin: cannot write log file /dev/full: No space left on device; nothing more is "
        "written to it\n";
    const size_t first = run.err.find(told);
    EXPECT_NE(first, std::string::npos) << run.err;
    // Searching again from one character past the first hit shows that the message is not repeated
    // for each later line.
    EXPECT_EQ(run.err.find(told, first + 1), std::string::npos) << run.err;
    EXPECT_EQ(dumpedFlash(), readWholeFile(kFixtures + "/firmware.bin"));
}

TEST_F(LogFileCliTest, TheMonitorsDeviceTextCannotDriveATerminalFromTheLogFile) {
    // Sends an escape sequence that clears the screen, the one-byte control 0x9B, and a bell. The
    // literal is split after \x9b because the "a" of "alarm" is a hex digit and would be read as
    // part of the escape.
    startDevice({"--chatter",
                 "\x1b[2J\x9b"
                 "alarm\x07\r\n",
                 "--chatter-period-ms", "20"});
    const ProcessEnd run = kelvarin({"monitor", "--port", device->ptyPath(), "--log", "m.log"});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string content = readWholeFile(folder / "m.log");
    const LogFileLines log = splitLogFile(content);
    EXPECT_TRUE(log.unstamped.empty()) << log.unstamped.front();
    EXPECT_NE(log.text.find("START serial monitor mode\n"), std::string::npos) << content;
    // ESC becomes the visible sign U+241B, the bell U+2407, and the lone byte 0x9B its hex value
    // between angle brackets. These literals are split for the same reason as the one sent.
    EXPECT_NE(log.text.find("\xE2\x90\x9B[2J\xE2\x9F\xA8"
                            "9B\xE2\x9F\xA9"
                            "alarm\xE2\x90\x87\n"),
              std::string::npos)
        << content;
    EXPECT_NE(log.text.find("END serial monitor mode\n"), std::string::npos) << content;
    const bool controlBytes = std::any_of(content.begin(), content.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes from 0x80 up are left out on purpose: 0x9B is also the last byte of the valid
        // UTF-8 sign for ESC, so its mere presence means nothing. The cast matters where char is
        // signed, as such bytes would be negative and count as below 0x20.
        return (byte < 0x20 && byte != '\n') || byte == 0x7F;
    });
    EXPECT_FALSE(controlBytes);
}

}  // namespace
}  // namespace kelvarin::testing
