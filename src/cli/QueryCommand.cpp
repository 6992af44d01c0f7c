/*
 * Asks one device for its firmware version and reports the answer as log text or as JSON events.
 * runQuery() parses the options, settles which port to use, runs the query through the front end's
 * core and then reads the outcome from the core's status. With --json, a "started" event comes
 * before the query and a "result" event after it. If no port could be settled, a failure line
 * takes the place of both.
 */
#include "cli/QueryCommand.h"

#include <QCoreApplication>
#include <chrono>
#include <optional>
#include <string>

#include "cli/CliFrontEnd.h"
#include "commandkit/CommandFiles.h"
#include "commandkit/CommandPrologue.h"
#include "commandkit/Options.h"
#include "report/CommandLog.h"
#include "report/ExitStatus.h"
#include "report/JsonLines.h"

namespace kelvarin {

namespace {

JsonObject queryEvent(const char* event, const std::string& port) {
    JsonObject object = jsonEvent(event, "query");
    object.text("port", port);
    return object;
}

// A device that answered while the --log file failed: its answer, and the log's failure.
void printQueryResult(const std::string& port, int exitStatus, const CoreStatus& core,
                      bool logFailed) {
    const std::string& version = core.firmwareVersion;
    const bool answered = !core.lastConnectionFailed;
    // A device can answer without giving a version, and that still counts as an answer. With a
    // version of "2.1" the message is "firmware version is 2.1".
    const std::string message = !answered         ? core.connectionFailure
                                : version.empty() ? "the device answered"
                                                  : "firmware version is " + version;
    // A failed connection outranks a failed log: when both happen, only the connection's reason is
    // given.
    const std::optional<FailureReason> reason =
        !answered ? core.connectionReason
                  : (logFailed ? std::optional(FailureReason::LogFile) : std::nullopt);
    printJsonLine(queryEvent("result", port)
                      .outcome(exitStatus)
                      .reason(reason)
                      .text("message", message)
                      .textOrNull("firmwareVersion", nonEmpty(version)));
}

}  // namespace

int runQuery(int argc, char** argv) {
    std::optional<PortChoice> port;
    bool json = false;
    std::chrono::milliseconds wait{0};
    CommandLog log;
    const Option options[] = {portOption(port), waitOption(wait), jsonOption(json), logOption(log)};
    const CommandSyntax syntax{
        .command = "query",
        .options = options,
        .summary =
            "Ask the device for its firmware version: the port is opened, the device "
            "greeted, and what it answers logged.",
        .exitStatus = "0 the device answered; 1 it did not, or the port failed; 2 usage error"};
    if (const OpenedCommand opened = openCommand(
            {.syntax = syntax, .log = log, .port = &port, .jsonResult = &json}, argc, argv);
        opened.ended) {
        return *opened.ended;
    }
    QCoreApplication app(argc, argv);
    // With --json the front end's text moves to stderr, so that it does not mix with the JSON
    // lines on stdout.
    CliFrontEnd frontEnd(port, json ? stderr : stdout, log.file());
    frontEnd.waitForDevice(wait);
    if (!frontEnd.settleAutomaticPort()) {
        if (json) {
            printAutomaticPortFailure("query", frontEnd);
        }
        return kExitFailed;
    }
    // The path is read only after the automatic choice has been settled, and both events then
    // carry the same one.
    const std::string portPath = frontEnd.core().status().device;
    if (json) {
        printJsonLine(queryEvent("started", portPath));
    }
    frontEnd.core().queryFirmware();
    const CoreStatus core = frontEnd.core().status();
    // A log that could not be written fails the command even when the device answered.
    const int status = core.lastConnectionFailed || log.writeFailed() ? kExitFailed : kExitDone;
    if (json) {
        printQueryResult(portPath, status, core, log.writeFailed());
    }
    return status;
}

}  // namespace kelvarin
