// Every fault the simulator can play, and bad input files, against the real
// binary: the outcome is as expected and nothing is lost. A done update leaves
// the image in the device; a failed or refused one exits non-zero with a clear
// message, sends no end frame, and every block the device stored is the image's.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "RunProgram.h"
#include "SimProcess.h"
#include "TempFolder.h"

namespace kelvarin::testing {
namespace {

const std::string kFixtures = KELVARIN_IMAGE_FIXTURES;
constexpr size_t kBlock = 64;

enum class Outcome { Done, Failed, Refused };

struct FaultRow {
    const char* name;
    std::vector<std::string> deviceOptions;
    std::string hexFile;  // a fixture name, or "@" + the text of a file to write
    Outcome outcome;
    std::string message;         // in stdout or stderr
    bool badFramesSeen = false;  // the device is meant to see broken frames
    std::string marksSeen{};     // in the update's marks: ".r." a rejected block
};

void PrintTo(const FaultRow& row, std::ostream* out) {
    *out << row.name;
}

std::string outcomeName(Outcome outcome) {
    switch (outcome) {
        case Outcome::Done:
            return "done";
        case Outcome::Failed:
            return "failed";
        case Outcome::Refused:
            return "refused";
    }
    return "?";
}

// zlib's CRC-32, as the result line names the image by it.
std::string crc32Of(const std::string& bytes) {
    uint32_t crc = 0xFFFFFFFF;
    for (const char byte : bytes) {
        crc ^= static_cast<uint8_t>(byte);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
        }
    }
    char text[16];
    std::snprintf(text, sizeof text, "%08X", ~crc);
    return text;
}

// The update's marks in the log: "." a block sent, "k" acknowledged, "r" rejected.
std::string blockMarks(const std::string& out) {
    std::string marks;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.find('.') != std::string::npos &&
            line.find_first_not_of(".kr ") == std::string::npos) {
            marks += line;
        }
    }
    return marks;
}

// Each 64-byte block of `flash` is still erased or holds the image's block.
::testing::AssertionResult storedBlocksMatch(const std::string& flash, const std::string& image) {
    if (flash.size() != image.size()) {
        return ::testing::AssertionFailure() << "flash of " << flash.size() << " bytes";
    }
    for (size_t at = 0; at < flash.size(); at += kBlock) {
        const std::string stored = flash.substr(at, kBlock);
        if (stored != std::string(kBlock, '\xFF') && stored != image.substr(at, kBlock)) {
            return ::testing::AssertionFailure() << "block at offset " << at << " differs";
        }
    }
    return ::testing::AssertionSuccess();
}

class FaultMatrixTest : public ::testing::TestWithParam<FaultRow> {
  protected:
    std::string hexPath(const std::string& input) {
        if (input.rfind("@", 0) != 0) {
            return kFixtures + "/" + input;
        }
        const std::string path = folder / "input.hex";
        std::ofstream(path, std::ios::binary) << input.substr(1);
        return path;
    }
    // The image a correct conversion gives, or all blank for a file with none.
    std::string expectedImage(const std::string& input) {
        if (input.rfind("@", 0) == 0 || input == "missing.hex") {
            return std::string(0xF800, '\xFF');
        }
        return readWholeFile(kFixtures + "/" + input.substr(0, input.size() - 4) + ".bin");
    }

    TempFolder folder{"kelvarin-faults"};
};

TEST_P(FaultMatrixTest, OutcomeIsAsExpectedAndNothingIsLost) {
    const FaultRow& row = GetParam();
    const std::string dumpPath = folder / "end-frame-flash.bin";
    const std::string finalPath = folder / "final-flash.bin";
    // --once: the device takes in all the tool sent, and ends, when the tool closes the port.
    std::vector<std::string> options{"simulate",        "--dump",  dumpPath,
                                     "--flash-at-exit", finalPath, "--once"};
    options.insert(options.end(), row.deviceOptions.begin(), row.deviceOptions.end());
    SimProcess device(KELVARIN_BINARY, options);

    const std::string hex = hexPath(row.hexFile);
    const ProcessEnd run = runProgram(KELVARIN_BINARY, {"flash", hex, "--port", device.ptyPath()},
                                      folder.path().string());
    if (row.outcome == Outcome::Refused) {
        device.sendSignal(SIGTERM);  // the port was never opened
    }
    const ProcessEnd deviceExit = device.waitForExit(std::chrono::seconds(20));

    SCOPED_TRACE(std::string(row.name) + " expected " + outcomeName(row.outcome));
    EXPECT_TRUE(run.finished);
    const int expectedStatus =
        row.outcome == Outcome::Done ? 0 : (row.outcome == Outcome::Failed ? 1 : 3);
    EXPECT_EQ(run.status, expectedStatus) << run.err;
    EXPECT_NE((run.out + run.err).find(row.message), std::string::npos) << run.out << run.err;
    EXPECT_TRUE(deviceExit.finished) << "the device did not see the port closed";
    if (!row.badFramesSeen) {
        EXPECT_EQ(deviceExit.status, 0) << "the device saw a protocol error: " << deviceExit.err;
    }
    const std::string marks = blockMarks(run.out);
    if (!row.marksSeen.empty()) {
        EXPECT_NE(marks.find(row.marksSeen), std::string::npos) << marks;
    }

    const std::string image = expectedImage(row.hexFile);
    const std::string finalFlash = readWholeFile(finalPath);
    if (row.outcome != Outcome::Refused) {
        EXPECT_TRUE(readWholeFile(folder / "temp.bin") == image) << "temp.bin is not the image";
    }
    if (row.outcome == Outcome::Done) {
        EXPECT_TRUE(readWholeFile(dumpPath) == image) << "the device's flash is not the image";
        EXPECT_TRUE(finalFlash == image);
        EXPECT_NE(run.out.find("End...\nSERIAL CHANNEL CLOSED\n"), std::string::npos) << run.out;
        // Which firmware went in, for a production log.
        EXPECT_NE(run.err.find(", image CRC-32 " + crc32Of(image) + " from " + hex + "\n"),
                  std::string::npos)
            << run.err;
        std::smatch resends;
        ASSERT_TRUE(std::regex_search(run.err, resends, std::regex(R"(\((\d+) resends\))")))
            << run.err;
        EXPECT_EQ(std::count(marks.begin(), marks.end(), 'r'), std::stoi(resends[1]))
            << "a resend for each rejection shown";
    } else {
        EXPECT_FALSE(std::filesystem::exists(dumpPath)) << "an end frame was sent";
        EXPECT_TRUE(storedBlocksMatch(finalFlash, image));
        EXPECT_EQ(run.out.find("End..."), std::string::npos) << run.out;
        if (row.message.starts_with("UPDATE FAILED: ")) {
            EXPECT_NE(run.out.find(" - the device was not fully updated\n"), std::string::npos)
                << run.out;
        }
    }
}

const std::string kBadChecksum =
    "@:10000000000102030405060708090A0B0C0D0E0F78\n:10001000000102030405060708090A0B0C0D0E0F79\n"
    ":00000001FF\n";

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultMatrixTest,
    ::testing::Values(
        FaultRow{"NoFault", {}, "firmware.hex", Outcome::Done, "update done: 5 of 5 blocks"},
        FaultRow{"EveryBlock", {}, "full.hex", Outcome::Done, "update done: 992 of 992 blocks"},
        FaultRow{.name = "Rejects",
                 .deviceOptions = {"--reject-rate", "0.3", "--seed", "11"},
                 .hexFile = "full.hex",
                 .outcome = Outcome::Done,
                 .message = "update done: 992 of 992 blocks",
                 .marksSeen = ".r."},
        FaultRow{"SlowReplies",
                 {"--reply-delay-ms", "30"},
                 "firmware.hex",
                 Outcome::Done,
                 "update done"},
        FaultRow{"SlowAnswer",
                 {"--answer-delay-ms", "100"},
                 "firmware.hex",
                 Outcome::Done,
                 "OK!! - firmware version is 1.07"},
        FaultRow{"WirePaced", {"--baud-pace"}, "firmware.hex", Outcome::Done, "update done"},
        FaultRow{"EchoedQuery", {"--echo"}, "firmware.hex", Outcome::Done, "response: qk1.07"},
        FaultRow{"SilentMidway",
                 {"--silent-after", "3"},
                 "full.hex",
                 Outcome::Failed,
                 "UPDATE FAILED: no reply from the device for 5 s - the device was not fully "
                 "updated"},
        FaultRow{"HangupMidway",
                 {"--hangup-after", "3"},
                 "full.hex",
                 Outcome::Failed,
                 "UPDATE FAILED: the port was lost"},
        FaultRow{"RejectsEverything",
                 {"--reject-rate", "1"},
                 "full.hex",
                 Outcome::Failed,
                 "UPDATE FAILED: the block at 0x0000 was rejected 10 times in a row"},
        FaultRow{"SilentDevice",
                 {"--silent-after", "0"},
                 "firmware.hex",
                 Outcome::Failed,
                 "K.O. - communication failed..."},
        // The handshake waits a count of polls, not a time: on a loaded machine
        // (or under ASan) it lasts longer, so the late answer is far past it.
        FaultRow{"AnswerTooLate",
                 {"--answer-delay-ms", "10000"},
                 "firmware.hex",
                 Outcome::Failed,
                 "K.O. - communication failed..."},
        // The stray byte is seen before the first block (1 unexpected byte) or, on a slow
        // machine, read as a reply and the real reply is then the unexpected one (4 bytes).
        FaultRow{"StrayByteWithTheAnswer",
                 {"--stray-after-answer", "1"},
                 "firmware.hex",
                 Outcome::Failed,
                 "UPDATE FAILED: the device's replies are out of step with the blocks ("},
        FaultRow{"StrayByteAfterTheFirstBlock",
                 {"--baud-pace", "--stray-after-answer", "1", "--stray-delay-ms", "3"},
                 "firmware.hex",
                 Outcome::Failed,
                 "UPDATE FAILED: the device's replies are out of step with the blocks"},
        FaultRow{"ExtraByteAfterTheLastReply",
                 {"--extra-after-block", "5"},
                 "firmware.hex",
                 Outcome::Failed,
                 "UPDATE FAILED: the device's replies are out of step with the blocks (1 "
                 "unexpected byte)"},
        FaultRow{"ExtraByteAfterTheLastReplyOnAUsbAdapter",
                 {"--extra-after-block", "992", "--latency-ms", "16"},
                 "full.hex",
                 Outcome::Failed,
                 "UPDATE FAILED: the device's replies are out of step with the blocks (1 "
                 "unexpected byte)"},
        FaultRow{"RepliesCutInTwo",
                 {"--split-rate", "0.5", "--split-gap-ms", "300", "--seed", "3"},
                 "firmware.hex",
                 Outcome::Done,
                 "update done: 5 of 5 blocks"},
        FaultRow{"RepliesTrickled",
                 {"--baud-pace", "--trickle"},
                 "full.hex",
                 Outcome::Done,
                 "update done: 992 of 992 blocks"},
        FaultRow{"UsbAdapterLatency",
                 {"--latency-ms", "16"},
                 "firmware.hex",
                 Outcome::Done,
                 "update done: 5 of 5 blocks"},
        // Lost bytes corrupt blocks, which the device rejects and the tool resends;
        // a lost byte at the end of a frame leaves the device waiting for it.
        FaultRow{"HostBytesLost",
                 {"--drop-rate", "0.0003", "--seed", "1"},
                 "full.hex",
                 Outcome::Done,
                 "update done: 992 of 992 blocks in",
                 true},
        FaultRow{"HostBytesLostAtAFrameEnd",
                 {"--drop-rate", "0.0003", "--seed", "2"},
                 "full.hex",
                 Outcome::Failed,
                 "UPDATE FAILED: no reply from the device for 5 s",
                 true},
        // Gone with the last block on its way. (A hang-up after the last reply races the end
        // frame: done or failed by the machine's load, so no row can expect one of them.)
        FaultRow{"HangupBeforeTheLastReply",
                 {"--hangup-after", "4"},
                 "firmware.hex",
                 Outcome::Failed,
                 "UPDATE FAILED: the port was lost ("},
        FaultRow{"CodeAboveTheImage",
                 {},
                 "@:10000000000102030405060708090A0B0C0D0E0F78\n:04F80000EF00F00025\n:00000001FF\n",
                 Outcome::Refused,
                 "program code outside the image is not sent: 4 bytes at 0xF800-0xF803"},
        FaultRow{"NothingToProgram",
                 {},
                 "@:020000040030CA\n:0200000011FFEE\n:00000001FF\n",
                 Outcome::Refused,
                 "nothing to program"},
        FaultRow{"BadChecksum",
                 {},
                 kBadChecksum,
                 Outcome::Refused,
                 "line 2: checksum mismatch (expected 68, found 79)"},
        FaultRow{"Truncated",
                 {},
                 "@:10000000000102030405060708090A0B0C0D0E0F78\n",
                 Outcome::Refused,
                 "no end-of-file record: the file is truncated"},
        FaultRow{"NotHex",
                 {},
                 "@PK\x03\x04 binary junk\n",
                 Outcome::Refused,
                 "line 1: record does not start with ':'"},
        FaultRow{"EmptyFile", {}, "@", Outcome::Refused, "no records: the file is empty"},
        FaultRow{"MissingFile", {}, "missing.hex", Outcome::Refused, "cannot open HEX file"}),
    [](const auto& info) { return std::string(info.param.name); });

// Two tools on two ports at once both finish; a second one on a busy port
// fails at once.
TEST(TwoInstancesTest, TwoPortsAtOnceBothFinish) {
    TempFolder folder("kelvarin-two");
    std::filesystem::create_directories(folder.path() / "a");
    std::filesystem::create_directories(folder.path() / "b");
    SimProcess first(KELVARIN_BINARY, {"simulate", "--dump", folder / "a.bin"});
    SimProcess second(KELVARIN_BINARY, {"simulate", "--dump", folder / "b.bin"});
    const std::string hex = kFixtures + "/full.hex";
    ProcessEnd runB;
    std::thread other([&] {
        runB =
            runProgram(KELVARIN_BINARY, {"flash", hex, "--port", second.ptyPath()}, folder / "b");
    });
    const ProcessEnd runA =
        runProgram(KELVARIN_BINARY, {"flash", hex, "--port", first.ptyPath()}, folder / "a");
    other.join();
    EXPECT_EQ(runA.status, 0) << runA.err;
    EXPECT_EQ(runB.status, 0) << runB.err;
    const std::string image = readWholeFile(kFixtures + "/full.bin");
    EXPECT_TRUE(waitForFile(folder / "a.bin") == image);
    EXPECT_TRUE(waitForFile(folder / "b.bin") == image);
}

// The second conversion replaces temp.bin while the first update still greets
// its device: each device must still get the image converted for it.
TEST(TwoInstancesTest, TwoUpdatesInOneFolderEachSendTheirOwnImage) {
    TempFolder folder("kelvarin-shared");
    SimProcess first(KELVARIN_BINARY, {"simulate", "--dump", folder / "first.bin"});
    SimProcess second(KELVARIN_BINARY, {"simulate", "--dump", folder / "second.bin"});
    ChildProcess firstUpdate(KELVARIN_BINARY,
                             {"flash", kFixtures + "/firmware.hex", "--port", first.ptyPath()},
                             {.workdir = folder.path().string()});
    // Its temp.bin is written before it opens the port.
    EXPECT_TRUE(firstUpdate.waitForOutput("COM port initialize", std::chrono::seconds(20)));
    const ProcessEnd runSecond =
        runProgram(KELVARIN_BINARY, {"flash", kFixtures + "/full.hex", "--port", second.ptyPath()},
                   folder.path().string());
    const ProcessEnd runFirst = firstUpdate.waitForExit(std::chrono::seconds(60));
    EXPECT_EQ(runFirst.status, 0) << runFirst.err << runFirst.out;
    EXPECT_EQ(runSecond.status, 0) << runSecond.err << runSecond.out;
    EXPECT_TRUE(waitForFile(folder / "first.bin") == readWholeFile(kFixtures + "/firmware.bin"));
    EXPECT_TRUE(waitForFile(folder / "second.bin") == readWholeFile(kFixtures + "/full.bin"));
}

TEST(TwoInstancesTest, SecondInstanceOnABusyPortFailsAtOnce) {
    TempFolder folder("kelvarin-busy");
    SimProcess device(KELVARIN_BINARY, {"simulate", "--baud-pace"});
    ChildProcess first(KELVARIN_BINARY,
                       {"flash", kFixtures + "/full.hex", "--port", device.ptyPath()},
                       {.workdir = folder.path().string()});
    // Paced like the line, the blocks take about 9 s from here.
    ASSERT_TRUE(first.waitForOutput("read & send bin file...", std::chrono::seconds(20)))
        << first.out();
    const ProcessEnd second = runProgram(KELVARIN_BINARY, {"query", "--port", device.ptyPath()});
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.err.find(" - Impossibile aprire " + device.ptyPath()), std::string::npos)
        << second.err;
    const ProcessEnd holder = first.waitForExit(std::chrono::seconds(60));
    EXPECT_EQ(holder.status, 0) << "the running update was not disturbed: " << holder.err;
}

}  // namespace
}  // namespace kelvarin::testing
