// The worker's events: the one writer's lines, byte for byte as scripts and the fleet read them,
// and the one reader taking back what the writer wrote.
#include "commandkit/WorkerEvents.h"

#include <gtest/gtest.h>

#include <string>

#include "report/ExitStatus.h"

namespace kelvarin::testing {
namespace {

using namespace worker_event;

// The line is kept without its closing line end, which the tests add.
struct EventRow {
    const char* name;
    WorkerEvent event;
    std::string line;
};

// Every kind of event, with the fields that read back only as something else: null for an
// empty version or no CRC, text outside ASCII and quotes, the seconds at two decimals.
const EventRow kEvents[] = {
    {"started", Started{.port = "/dev/ttyUSB0", .hexFile = "fw.hex"},
     R"({"event":"started","command":"flash","port":"/dev/ttyUSB0","hexFile":"fw.hex"})"},
    {"greeted", Greeted{.port = "/dev/ttyUSB0", .firmwareVersion = "1.07"},
     R"({"event":"greeted","command":"flash","port":"/dev/ttyUSB0","firmwareVersion":"1.07"})"},
    {"greeted without a version", Greeted{.port = "COM3"},
     R"({"event":"greeted","command":"flash","port":"COM3","firmwareVersion":null})"},
    {"progress",
     Progress{.port = "/dev/ttyACM1",
              .blocksSent = 12,
              .blocksToSend = 404,
              .resends = 3,
              .seconds = 1.25},
     R"({"event":"progress","command":"flash","port":"/dev/ttyACM1","blocksSent":12,)"
     R"("blocksToSend":404,"resends":3,"seconds":1.25})"},
    {"result done",
     Result{.hexFile = "board v2.hex",
            .outcome = {.port = "/dev/ttyUSB0",
                        .firmwareVersion = "1.07",
                        .blocksSent = 404,
                        .blocksToSend = 404,
                        .resends = 2,
                        .seconds = 3.86,
                        .imageCrc = 0x28E627EF,
                        .exitStatus = kExitDone,
                        .message = "update done"}},
     R"({"event":"result","command":"flash","port":"/dev/ttyUSB0","hexFile":"board v2.hex",)"
     R"("outcome":"done","exitStatus":0,"reason":null,"message":"update done",)"
     R"("firmwareVersion":"1.07","blocksSent":404,"blocksToSend":404,"resends":2,)"
     R"("seconds":3.86,"imageCrc32":"28E627EF"})"},
    {"result failed",
     Result{.hexFile = "fw.hex",
            .outcome = {.port = "/dev/serial/by-id/usb-Käfer_\"A\"",
                        .blocksSent = 17,
                        .blocksToSend = 404,
                        .seconds = 0.5,
                        .reason = FailureReason::PortLost,
                        .exitStatus = kExitFailed,
                        .message = "update failed: the port\tis gone"}},
     R"({"event":"result","command":"flash","port":"/dev/serial/by-id/usb-Käfer_\"A\"",)"
     R"("hexFile":"fw.hex","outcome":"failed","exitStatus":1,"reason":"port-lost",)"
     R"("message":"update failed: the port\tis gone","firmwareVersion":null,"blocksSent":17,)"
     R"("blocksToSend":404,"resends":0,"seconds":0.50,"imageCrc32":null})"},
    {"result refused",
     Result{.hexFile = "bad.hex",
            .outcome = {.port = "COM12",
                        .blocksToSend = 88,
                        .reason = FailureReason::HexRefused,
                        .exitStatus = kExitRefused,
                        .message = "line 3: checksum mismatch"}},
     R"({"event":"result","command":"flash","port":"COM12","hexFile":"bad.hex",)"
     R"("outcome":"refused","exitStatus":3,"reason":"hex-refused",)"
     R"("message":"line 3: checksum mismatch","firmwareVersion":null,"blocksSent":0,)"
     R"("blocksToSend":88,"resends":0,"seconds":0.00,"imageCrc32":null})"},
};

// Each row goes from event to line, back to an event, and to a line once more. The writer keeps
// two decimals of the seconds, so a row can read back as itself only if its seconds need no more:
// 3.86 does, 1.234 would come back as 1.23.
TEST(WorkerEvents, EachEventIsWrittenAsItsLineAndReadBackAsItself) {
    for (const EventRow& row : kEvents) {
        SCOPED_TRACE(row.name);
        const std::string line = workerEventLine(row.event);
        EXPECT_EQ(line, row.line + "\n");
        // The reader gets the line with its line end still on it, and must accept that.
        const std::optional<WorkerEvent> read = readWorkerEvent(line);
        // Stops here when nothing was read, because the next lines dereference the result.
        ASSERT_TRUE(read.has_value());
        // Comparing variants compares the kind first and then the value, so an event read back as
        // another kind fails even if their fields look alike. A null version or CRC must come back
        // as the field's untouched default.
        EXPECT_TRUE(*read == row.event);
        EXPECT_EQ(workerEventLine(*read), line);
    }
}

TEST(WorkerEvents, PrintedAsWrittenOnStdout) {
    ::testing::internal::CaptureStdout();
    for (const EventRow& row : kEvents) {
        // The return value reports whether the line was written; the text itself is compared once
        // all the events are out.
        EXPECT_TRUE(printWorkerEvent(row.event));
    }
    std::string expected;
    for (const EventRow& row : kEvents) {
        expected += row.line + "\n";
    }
    // Compared as one text, so a missing line end, a stray blank line or a changed order fails as
    // well.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), expected);
}

// What else a worker's stdout may hold: a command's result before any update began (no port,
// no counts), a line of another kind, or no JSON at all.
TEST(WorkerEvents, AResultWithoutCountsReadsAsNothingSentAndOtherLinesAsNoEvent) {
    // This line has no port, hexFile or counts. The reader must still take it as a result, since
    // the exit status, reason and message are all there is to tell about such a failure.
    const std::optional<WorkerEvent> early =
        readWorkerEvent(R"({"event":"result","command":"flash","outcome":"failed","exitStatus":1,)"
                        R"("reason":"log-file","message":"cannot open x.log"})"
                        "\n");
    ASSERT_TRUE(early.has_value());
    // get_if gives a null pointer when the variant holds another kind, so the next check must come
    // before result is used.
    const auto* result = std::get_if<Result>(&*early);
    ASSERT_NE(result, nullptr);
    // Only the three fields found in the line are set here. The rest of the expected outcome keeps
    // its defaults, so a key missing from the line must leave its field at the default, not make
    // the reader refuse the line.
    EXPECT_TRUE(result->outcome == (UpdateOutcome{.reason = FailureReason::LogFile,
                                                  .exitStatus = kExitFailed,
                                                  .message = "cannot open x.log"}));
    // Well-formed JSON for the same command, but a summary tells of all the ports together and is
    // not one of the worker's events.
    EXPECT_FALSE(readWorkerEvent(R"({"event":"summary","command":"flash","ports":2})"));
    EXPECT_FALSE(readWorkerEvent("COM port initialize\n"));
    EXPECT_FALSE(readWorkerEvent(""));
}

TEST(WorkerEvents, FlashSummaryCountsThePortsAndSaysTheExpectedOnlyWhenAsked) {
    ::testing::internal::CaptureStdout();
    // The arguments are the exit status, the ports, the ports done and the number expected.
    // Different counts, 3 and 2, show that the two are not swapped, which the 4 and 4 below could
    // not. Without an expected number the key is left out altogether, not written as null.
    printFlashSummary(kExitFailed, 3, 2, std::nullopt);
    // The outcome word follows the exit status: kExitDone gives "done" here, kExitFailed gave
    // "failed" above.
    printFlashSummary(kExitDone, 4, 4, 4);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              R"({"event":"summary","command":"flash","outcome":"failed","exitStatus":1,)"
              R"("ports":3,"portsDone":2})"
              "\n"
              R"({"event":"summary","command":"flash","outcome":"done","exitStatus":0,)"
              R"("ports":4,"portsDone":4,"expected":4})"
              "\n");
}

}  // namespace
}  // namespace kelvarin::testing
