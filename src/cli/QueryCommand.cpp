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

void printQueryResult(const std::string& port, int exitStatus, const CoreStatus& core) {
    const std::string& version = core.firmwareVersion;
    const std::string message = exitStatus != kExitDone ? core.connectionFailure
                                : version.empty()       ? "the device answered"
                                                        : "firmware version is " + version;
    printJsonLine(queryEvent("result", port)
                      .outcome(exitStatus)
                      .reason(exitStatus == kExitDone ? std::nullopt : core.connectionReason)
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
    CliFrontEnd frontEnd(port, json ? stderr : stdout, log.file());
    frontEnd.waitForDevice(wait);
    if (!frontEnd.settleAutomaticPort()) {
        if (json) {
            printAutomaticPortFailure("query", frontEnd);
        }
        return kExitFailed;
    }
    const std::string portPath = frontEnd.core().status().device;
    if (json) {
        printJsonLine(queryEvent("started", portPath));
    }
    frontEnd.core().queryFirmware();
    const CoreStatus core = frontEnd.core().status();
    const int status = core.lastConnectionFailed ? kExitFailed : kExitDone;
    if (json) {
        printQueryResult(portPath, status, core);
    }
    return status;
}

}  // namespace kelvarin
