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

JsonObject& addCounts(JsonObject& object, const TransferReport& report, double seconds) {
    return object.number("blocksSent", report.blocksSent)
        .number("blocksToSend", report.blocksToSend)
        .number("resends", report.resends)
        .seconds("seconds", seconds);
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
    printJsonLine(addCounts(line, report, report.seconds));
}

void FlashJson::result(int exitStatus, const CoreStatus& core,
                       std::optional<FailureReason> reason) {
    const TransferReport& report = core.transfer;
    const bool transferred = core.firmwareOutcome == NewFirmware::Outcome::TransferStarted;
    JsonObject line = flashEvent("result", port_);
    line.text("hexFile", hexFile_)
        .outcome(exitStatus)
        .reason(reason)
        .text("message", transferred ? describeResult(report) : core.firmwareFailure)
        .textOrNull("firmwareVersion", nonEmpty(core.firmwareVersion));
    if (transferred) {
        addCounts(line, report, report.seconds);
    } else {
        TransferReport notStarted;
        notStarted.blocksToSend = core.imageBlocks;  // what the converted file holds
        addCounts(line, notStarted, 0);
    }
    line.textOrNull("imageCrc32", transferred
                                      ? std::optional<std::string>(HexString(report.imageCrc, 8))
                                      : std::nullopt);
    printJsonLine(line);
}

}  // namespace kelvarin
