/*
 * Turns the events of a flash worker into JSON lines and such lines back into events. Outgoing,
 * std::visit picks the lineOf overload for the event held, and both the returned string and the
 * printed line come from it. Incoming, the line is parsed once into LineFields, and its "event"
 * word decides which struct is filled from it. The two directions share no list of field names, so
 * a field renamed on one side must be renamed on the other.
 */
#include "commandkit/WorkerEvents.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <cstdint>
#include <cstdio>

#include "report/ExitStatus.h"
#include "report/JsonLines.h"

namespace kelvarin {

namespace {

using namespace worker_event;

constexpr std::string_view kCommand = "flash";

JsonObject flashEvent(const char* event, const std::string& port) {
    JsonObject object = jsonEvent(event, kCommand);
    object.text("port", port);
    return object;
}

JsonObject lineOf(const Started& started) {
    return flashEvent("started", started.port).text("hexFile", started.hexFile);
}

JsonObject lineOf(const Greeted& greeted) {
    return flashEvent("greeted", greeted.port)
        .textOrNull("firmwareVersion", nonEmpty(greeted.firmwareVersion));
}

JsonObject lineOf(const Progress& progress) {
    JsonObject line = flashEvent("progress", progress.port);
    // The temporary outcome only carries the four counts to addCounts; its other fields keep their
    // defaults.
    return addCounts(line, UpdateOutcome{.blocksSent = progress.blocksSent,
                                         .blocksToSend = progress.blocksToSend,
                                         .resends = progress.resends,
                                         .seconds = progress.seconds});
}

JsonObject lineOf(const Result& result) {
    JsonObject line = flashEvent("result", result.outcome.port);
    line.text("hexFile", result.hexFile);
    return addResult(line, result.outcome);
}

// The fields of one line, each as nothing said when the line lacks it or it is of another kind.
class LineFields {
  public:
    // Text that is not JSON, or is JSON but not an object, becomes an empty object, so each getter
    // gives its fallback and no event kind is found.
    explicit LineFields(std::string_view line)
        : object_(
              QJsonDocument::fromJson(QByteArray(line.data(), static_cast<qsizetype>(line.size())))
                  .object()) {}

    std::string text(const char* name) const {
        return object_.value(name).toString().toStdString();
    }
    // A number with a fraction, or one too large for int, also gives `nothing`.
    int number(const char* name, int nothing = 0) const {
        return object_.value(name).toInt(nothing);
    }
    double seconds(const char* name) const { return object_.value(name).toDouble(0); }
    // The CRC is hex text: "0000002A" reads as 42. A JSON number, an empty string or a value over
    // 32 bits fails the conversion and gives no value.
    std::optional<uint32_t> crc(const char* name) const {
        bool ok = false;
        const uint32_t crc = object_.value(name).toString().toUInt(&ok, 16);
        return ok ? std::optional(crc) : std::nullopt;
    }

  private:
    QJsonObject object_;
};

Result resultOf(const LineFields& fields) {
    // A missing exit status reads as kExitFailed, while the other numbers fall back to 0. A reason
    // word that reasonOfWord does not know leaves the reason empty.
    return {.hexFile = fields.text("hexFile"),
            .outcome = {.port = fields.text("port"),
                        .firmwareVersion = fields.text("firmwareVersion"),
                        .blocksSent = fields.number("blocksSent"),
                        .blocksToSend = fields.number("blocksToSend"),
                        .resends = fields.number("resends"),
                        .seconds = fields.seconds("seconds"),
                        .imageCrc = fields.crc("imageCrc32"),
                        .reason = reasonOfWord(fields.text("reason")),
                        .exitStatus = fields.number("exitStatus", kExitFailed),
                        .message = fields.text("message")}};
}

}  // namespace

// The overload is chosen at compile time, so a type added to WorkerEvent does not build until it
// has a lineOf.
std::string workerEventLine(const WorkerEvent& event) {
    return std::visit([](const auto& said) { return lineOf(said).line(); }, event);
}

bool printWorkerEvent(const WorkerEvent& event) {
    return std::visit([](const auto& said) { return printJsonLine(lineOf(said)); }, event);
}

std::optional<WorkerEvent> readWorkerEvent(std::string_view line) {
    const LineFields fields(line);
    const std::string kind = fields.text("event");
    if (kind == "started") {
        return Started{.port = fields.text("port"), .hexFile = fields.text("hexFile")};
    }
    if (kind == "greeted") {
        return Greeted{.port = fields.text("port"),
                       .firmwareVersion = fields.text("firmwareVersion")};
    }
    if (kind == "progress") {
        return Progress{.port = fields.text("port"),
                        .blocksSent = fields.number("blocksSent"),
                        .blocksToSend = fields.number("blocksToSend"),
                        .resends = fields.number("resends"),
                        .seconds = fields.seconds("seconds")};
    }
    if (kind == "result") {
        return resultOf(fields);
    }
    return std::nullopt;
}

void printFlashSummary(int exitStatus, size_t ports, size_t portsDone,
                       std::optional<int> expectedBoards) {
    JsonObject summary = jsonEvent("summary", kCommand);
    summary.outcome(exitStatus)
        .number("ports", static_cast<int64_t>(ports))
        .number("portsDone", static_cast<int64_t>(portsDone));
    // Without an expected number the field is left out, not written as null.
    if (expectedBoards) {
        summary.number("expected", *expectedBoards);
    }
    printJsonLine(summary);
}

}  // namespace kelvarin
