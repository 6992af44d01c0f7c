/*
 * Lists the system's serial ports once and prints them either as aligned text blocks or as a JSON
 * array. runPorts() parses the options, takes one listing and hands it to one of the two
 * formatters. Both formatters only build a string, so the same text can go to the log file and to
 * stdout. The exit status depends on whether stdout could be written, not on whether ports were
 * found.
 */
#include "cli/PortsCommand.h"

#include <cstdio>
#include <vector>

#include "commandkit/CommandFiles.h"
#include "commandkit/CommandPrologue.h"
#include "commandkit/Options.h"
#include "core/DeviceText.h"
#include "platform/SystemPorts.h"
#include "platform/qt/QtPortList.h"
#include "report/CommandLog.h"
#include "report/ExitStatus.h"
#include "report/JsonLines.h"
#include "report/Terminal.h"

namespace kelvarin {

namespace {

std::string usbIdHalf(const std::optional<uint16_t>& id) {
    return id ? usbIdHex(*id) : "????";
}

std::string usbId(const SystemPort& port) {
    return usbIdHalf(port.vendorId) + ":" + usbIdHalf(port.productId);
}

}  // namespace

std::string portsForPeople(std::span<const SystemPort> ports) {
    if (ports.empty()) {
        return "no serial ports found\n";
    }
    std::string text;
    for (const SystemPort& port : ports) {
        // The empty line goes before each block but the first, so the text neither starts nor ends
        // with one.
        if (!text.empty()) {
            text += '\n';
        }
        text += oneLine(port.path) + "\n";
        const auto row = [&text](std::string_view name, const std::string& value) {
            if (!value.empty()) {
                // Names are padded to 15 characters, so values start in one column: "USB id" has 6
                // and gets 9 spaces. A name longer than 15 would make the unsigned subtraction
                // wrap round. Rows with an empty value are left out.
                text += "  " + std::string(name) + std::string(15 - name.size(), ' ') +
                        oneLine(value) + "\n";
            }
        };
        row("by-id", port.byId);
        row("description", port.description);
        row("manufacturer", port.manufacturer);
        row("USB id", isUsbPort(port) ? usbId(port) : "");
        row("serial number", port.serialNumber);
        row("latency timer", port.latencyTimerMs ? std::to_string(*port.latencyTimerMs) +
                                                       " ms; low latency is asked for on opening"
                                                 : "");
        // A second row under the same name, shown only when there is advice to give on the timer.
        row("latency timer", latencyTimerAdvice(port));
        row("access", port.accessible     ? "read and write"
                      : port.hint.empty() ? "none"
                                          : "none: " + port.hint);
    }
    return text;
}

std::string portsAsJson(std::span<const SystemPort> ports) {
    if (ports.empty()) {
        return "[]\n";
    }
    std::string json = "[";
    for (const SystemPort& port : ports) {
        const JsonObject object =
            JsonObject()
                .text("path", port.path)
                .textOrNull("byId", nonEmpty(port.byId))
                .text("description", port.description)
                .text("manufacturer", port.manufacturer)
                .textOrNull("vid", jsonId(port.vendorId))
                .textOrNull("pid", jsonId(port.productId))
                .text("serialNumber", port.serialNumber)
                .flag("usb", isUsbPort(port))
                .flag("accessible", port.accessible)
                .textOrNull("hint", nonEmpty(port.accessible ? std::string() : port.hint))
                .numberOrNull("latencyTimerMs", port.latencyTimerMs);
        // The loop goes by reference, so comparing addresses finds the first element. That one
        // opens the list, and each later one puts the comma before itself, which leaves none after
        // the last.
        json += std::string(&port == ports.data() ? "\n  " : ",\n  ") + object.object();
    }
    return json + "\n]\n";
}

int runPorts(int argc, char** argv) {
    bool json = false;
    CommandLog log;
    const Option options[] = {
        jsonOption(json, "print a JSON array, one port object a line (fields in man kelvarin)"),
        logOption(log)};
    const CommandSyntax syntax{
        .command = "ports",
        .options = options,
        .summary =
            "List the serial ports: the device, its /dev/serial/by-id link, description, "
            "manufacturer, USB id, serial number, the driver's latency timer, and whether "
            "you may open it. No port is opened.",
        .exitStatus =
            "0 listed, with or without ports; 1 the output could not be written; 2 "
            "usage error"};
    if (const OpenedCommand opened = openCommand({.syntax = syntax, .log = log}, argc, argv);
        opened.ended) {
        return *opened.ended;
    }
    const std::vector<SystemPort> ports = listSystemPorts();
    const std::string text = json ? portsAsJson(ports) : portsForPeople(ports);
    // The log gets the listing before stdout is tried, so it is recorded even when the output then
    // fails.
    if (LogFile* file = log.file()) {
        file->record(text);
    }
    // stdout may be buffered, so a full disk or closed pipe can show up only at the flush. Both
    // calls have to succeed for status 0.
    if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
        std::fputs("kelvarin: the output cannot be written\n", stderr);
        return kExitFailed;
    }
    return kExitDone;
}

}  // namespace kelvarin
