#include "cli/FlashJson.h"

#include "core/Hex.h"
#include "report/JsonLines.h"

namespace kelvarin {

namespace {

JsonObject flashEvent(const char* event, const std::string& port) {
    JsonObject object = jsonEvent(event, "flash");
    object.text("port", port);
    return object;
}

JsonObject& addCounts(JsonObject& object, const TransferReport& report) {
    return object.number("blocksSent", report.blocksSent)
        .number("blocksToSend", report.blocksToSend)
        .number("resends", report.resends)
        .seconds("seconds", report.seconds);
}

}  // namespace

void FlashJson::started() {
    printJsonLine(flashEvent("started", port_).text("hexFile", hexFile_));
}

void FlashJson::greeted(const CoreStatus& core) {
    printJsonLine(
        flashEvent("greeted", port_).textOrNull("firmwareVersion", nonEmpty(core.firmwareVersion)));
}

void FlashJson::progress(const TransferReport& report) {
    if (lastProgress_ && report.seconds - *lastProgress_ < kProgressIntervalSeconds) {
        return;
    }
    lastProgress_ = report.seconds;
    JsonObject line = flashEvent("progress", port_);
    printJsonLine(addCounts(line, report));
}

void FlashJson::result(const UpdateOutcome& outcome) {
    JsonObject line = flashEvent("result", outcome.port);
    line.text("hexFile", hexFile_)
        .outcome(outcome.exitStatus)
        .reason(outcome.reason)
        .text("message", outcome.message)
        .textOrNull("firmwareVersion", nonEmpty(outcome.firmwareVersion))
        .number("blocksSent", outcome.blocksSent)
        .number("blocksToSend", outcome.blocksToSend)
        .number("resends", outcome.resends)
        .seconds("seconds", outcome.seconds)
        .textOrNull("imageCrc32", outcome.imageCrc ? std::optional(HexString(*outcome.imageCrc, 8))
                                                   : std::nullopt);
    printJsonLine(line);
}

void printFlashSummary(int exitStatus, size_t ports, size_t portsDone,
                       std::optional<int> expectedBoards) {
    JsonObject summary = jsonEvent("summary", "flash");
    summary.outcome(exitStatus)
        .number("ports", static_cast<int64_t>(ports))
        .number("portsDone", static_cast<int64_t>(portsDone));
    if (expectedBoards) {
        summary.number("expected", *expectedBoards);
    }
    printJsonLine(summary);
}

}  // namespace kelvarin
