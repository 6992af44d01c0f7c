// `--json` through the real binary: JSON lines on stdout, the lines for people on stderr.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "JsonLineReading.h"
#include "RunProgram.h"
#include "SimProcess.h"
#include "TempFolder.h"

namespace kelvarin::testing {
namespace {

// Starts the real program with --json and reads its two streams apart: stdout is parsed into JSON
// objects, and stderr is searched as plain text. Runs go through the fixture, which gives the
// program a temporary folder to work in and checks the frame common to all commands before a test
// looks at the fields of its own. Where an update or a query has to succeed, a simulated device
// runs beside it as another process of the same binary, started first because its terminal path is
// the port argument.
const std::string kFixtures = KELVARIN_IMAGE_FIXTURES;

class JsonOutputTest : public ::testing::Test {
  protected:
    // Relative names in the arguments, such as bad.hex and out.bin, are meant for the test's own
    // folder, so runs of different tests do not share files.
    ProcessEnd kelvarin(const std::vector<std::string>& args) {
        return runProgram(KELVARIN_BINARY, args, folder.path().string());
    }
    // The events of a run: started first, result last, with the run's exit status.
    std::vector<QJsonObject> events(const ProcessEnd& run, const char* command) {
        std::vector<QJsonObject> lines = jsonLines(run.out);
        // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and cannot
        // be used in a function that returns one.
        EXPECT_GE(lines.size(), 2u) << run.out << run.err;
        // front() and back() need a line to refer to. The empty list also tells the caller that
        // the frame was broken, so test it before calling back() on the result.
        if (lines.size() < 2) {
            return {};
        }
        for (const QJsonObject& line : lines) {
            EXPECT_EQ(text(line, "command"), command);
        }
        EXPECT_EQ(text(lines.front(), "event"), "started");
        EXPECT_EQ(text(lines.back(), "event"), "result");
        // The default of -1 keeps a missing or non-numeric exitStatus from passing as 0, the
        // status of a successful run.
        EXPECT_EQ(lines.back().value("exitStatus").toInt(-1), run.status);
        return lines;
    }

    TempFolder folder{"kelvarin-json"};
};

TEST_F(JsonOutputTest, FlashReportsStartProgressAndTheResultWithTheImagesIdentity) {
    SimProcess device(KELVARIN_BINARY, {"simulate", "--version", "3.1", "--baud-pace"});
    const ProcessEnd run =
        kelvarin({"flash", kFixtures + "/firmware.hex", "--port", device.ptyPath(), "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<QJsonObject> lines = events(run, "flash");
    ASSERT_FALSE(lines.empty());
    for (const QJsonObject& line : lines) {
        EXPECT_EQ(text(line, "port"), device.ptyPath());
    }
    const QJsonObject& result = lines.back();
    EXPECT_EQ(text(result, "outcome"), "done");
    EXPECT_EQ(text(result, "firmwareVersion"), "3.1");
    EXPECT_EQ(text(result, "imageCrc32"), "28E627EF");
    EXPECT_EQ(text(result, "hexFile"), kFixtures + "/firmware.hex");
    // Two missing fields would both read as 0 and compare equal, so the next line also asks for
    // more than zero blocks.
    EXPECT_EQ(result.value("blocksSent").toInt(), result.value("blocksToSend").toInt());
    EXPECT_GT(result.value("blocksSent").toInt(), 0);

    // Paced like the line, the update takes long enough for progress lines, each at least
    // 100 ms after the one before (the seconds are rounded to hundredths).
    double previous = -1;
    int progressLines = 0;
    for (const QJsonObject& line : lines) {
        if (text(line, "event") == "progress") {
            const double seconds = line.value("seconds").toDouble();
            // The first progress line passes because previous starts at -1: even 0.00 gives a gap
            // of 1. The bound is 0.09 and not 0.10 because doubles can fall just short, as 0.30 -
            // 0.20 gives 0.09999999999999998.
            EXPECT_GE(seconds - previous, 0.09) << "progress lines closer than 100 ms";
            previous = seconds;
            ++progressLines;
        }
    }
    // The loop above would pass with no progress line at all; this makes sure that the spacing was
    // really tested.
    EXPECT_GE(progressLines, 1);
    EXPECT_NE(run.err.find("SERIAL CHANNEL CLOSED"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("kelvarin: update done: "), std::string::npos) << run.err;
}

TEST_F(JsonOutputTest, FailuresAndRefusalsEndWithAResultThatSaysWhy) {
    // An end record whose checksum is wrong by one: its bytes 00, 00, 00 and 01 add up to 1, so FF
    // would bring the sum to zero modulo 256. The unnamed stream closes at the end of the
    // statement, so the file is complete before the program reads it.
    std::ofstream(folder / "bad.hex") << ":00000001FE\n";
    struct Case {
        std::vector<std::string> args;
        const char* command;
        const char* outcome;
        const char* inMessage;
    };
    // The port is absent in every flash case, yet a bad file or CRC gives "refused" and not
    // "failed": the image is judged before the port is opened. Keep the failing port first, since
    // cases[0] is run again after the loop.
    const Case cases[] = {
        {{"flash", kFixtures + "/firmware.hex", "--port", "/dev/kelvarin-none", "--json"},
         "flash",
         "failed",
         "1 - Impossibile aprire /dev/kelvarin-none: No such file or directory"},
        {{"flash", "bad.hex", "--port", "/dev/kelvarin-none", "--json"},
         "flash",
         "refused",
         "checksum mismatch"},
        {{"flash", kFixtures + "/firmware.hex", "--port", "/dev/kelvarin-none", "--json",
          "--expect-crc", "00000000"},
         "flash",
         "refused",
         "expected 00000000"},
        {{"query", "--port", "/dev/kelvarin-none", "--json"},
         "query",
         "failed",
         "Impossibile aprire /dev/kelvarin-none"},
        {{"convert", "bad.hex", "--json"}, "convert", "refused", "checksum mismatch"},
    };
    std::optional<QStringList> flashResultFields;  // every result of flash has the same
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.args[1] + " " + c.args.back());
        const ProcessEnd run = kelvarin(c.args);
        const std::vector<QJsonObject> lines = events(run, c.command);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(text(lines.back(), "outcome"), c.outcome);
        EXPECT_NE(text(lines.back(), "message").find(c.inMessage), std::string::npos) << run.out;
        if (std::string(c.command) == "flash") {
            EXPECT_EQ(text(lines.back(), "port"), "/dev/kelvarin-none");
            // The first flash result is compared with itself and passes; each later one is
            // compared with the flash result before it. A field present in only some outcomes
            // therefore fails here.
            EXPECT_EQ(lines.back().keys(), flashResultFields.value_or(lines.back().keys()))
                << run.out;
            flashResultFields = lines.back().keys();
        }
    }
    // The file was converted before the port failed: its blocks are counted.
    const ProcessEnd failed = kelvarin(cases[0].args);
    EXPECT_EQ(events(failed, "flash").back().value("blocksToSend").toInt(), 5) << failed.out;
    EXPECT_EQ(events(failed, "flash").back().value("blocksSent").toInt(), 0) << failed.out;
}

// Quotes, backslashes, a line end and a byte that is not UTF-8 in the paths: every line is
// still one JSON object, and the byte becomes U+FFFD.
TEST_F(JsonOutputTest, OddPathsStayWholeInEveryLine) {
    // 0xE9 opens a three-byte sequence in UTF-8, and the backslash after it cannot continue one,
    // so the byte is invalid where it stands.
    const std::string hex = folder / "fw \"\xE9\\\n.hex";
    std::filesystem::copy_file(kFixtures + "/firmware.hex", hex);
    // EF BF BD is U+FFFD in UTF-8. Only the odd byte differs from the real name; the quote,
    // backslash and line end must come back unchanged once the JSON is parsed.
    const std::string lossyHex = folder.path().string() + "/fw \"\xEF\xBF\xBD\\\n.hex";
    SimProcess device(KELVARIN_BINARY, {"simulate"});
    // This name is awkward but valid UTF-8, so the port is expected back exactly, with no lossy
    // form. The symbolic link lets the simulated device be reached under it.
    const std::string port = folder / "q\"\\\nport";
    std::filesystem::create_symlink(device.ptyPath(), port);

    ProcessEnd run = kelvarin({"flash", hex, "--port", port, "--json"});
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<QJsonObject> lines = events(run, "flash");
    ASSERT_FALSE(lines.empty());
    for (const QJsonObject& line : lines) {
        EXPECT_EQ(text(line, "port"), port);
    }
    EXPECT_EQ(text(lines.front(), "hexFile"), lossyHex);
    EXPECT_EQ(text(lines.back(), "hexFile"), lossyHex);
    EXPECT_EQ(text(lines.back(), "outcome"), "done");
    EXPECT_TRUE(text(lines.back(), "message").ends_with("image CRC-32 28E627EF from " + lossyHex))
        << text(lines.back(), "message");
    // The text for people keeps the path's own bytes here, 0xE9 and the line end included, where
    // the JSON message has the replacement character.
    EXPECT_NE(run.err.find("image CRC-32 28E627EF from " + hex + "\n"), std::string::npos)
        << run.err;

    const std::string absent = "/dev/kelvarin-none-\xE9\"\n";
    run = kelvarin({"flash", hex, "--port", absent, "--json"});
    EXPECT_EQ(run.status, 1);
    lines = events(run, "flash");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(text(lines.back(), "port"), "/dev/kelvarin-none-\xEF\xBF\xBD\"\n");
    EXPECT_EQ(text(lines.back(), "outcome"), "failed");
    EXPECT_NE(text(lines.back(), "message").find("Impossibile aprire"), std::string::npos);
}

TEST_F(JsonOutputTest, QueryAndConvertGiveWhatScriptsCheck) {
    SimProcess device(KELVARIN_BINARY, {"simulate", "--version", "2.5"});
    ProcessEnd run = kelvarin({"query", "--port", device.ptyPath(), "--json"});
    std::vector<QJsonObject> lines = events(run, "query");
    // Exactly started and result: a query has no progress lines in between.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(text(lines.back(), "firmwareVersion"), "2.5");
    EXPECT_NE(run.err.find("OK!! - firmware version is 2.5"), std::string::npos) << run.err;

    run = kelvarin({"convert", kFixtures + "/firmware.hex", "-o", "out.bin", "--json"});
    lines = events(run, "convert");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(text(lines.back(), "imageCrc32"), "28E627EF");
    EXPECT_EQ(text(lines.back(), "output"), "out.bin");
    EXPECT_TRUE(lines.back().value("summary").isArray());
    EXPECT_NE(run.err.find("image CRC-32: 28E627EF"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace kelvarin::testing
