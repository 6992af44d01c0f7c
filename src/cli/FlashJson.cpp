#include "cli/FlashJson.h"

#include "report/JsonLines.h"

namespace kelvarin {

namespace {

JsonObject flashEvent(const char* event, const std::string& port) {
    JsonObject object = jsonEvent(event, "flash");
    object.text("port", port);
    return object;
}

JsonObject& addCounts(JsonObject& object, const TransferReport& report) {
    return addCounts(object, UpdateOutcome{.blocksSent = report.blocksSent,
                                           .blocksToSend = report.blocksToSend,
                                           .resends = report.resends,
                                           .seconds = report.seconds});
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
    line.text("hexFile", hexFile_);
    printJsonLine(addResult(line, outcome));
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
