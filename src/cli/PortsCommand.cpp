#include "cli/PortsCommand.h"

#include <cstdio>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/CommandLog.h"
#include "cli/JsonLines.h"
#include "cli/Options.h"
#include "core/DeviceText.h"
#include "platform/qt/QtPortList.h"

namespace kelvarin {

namespace {

// Line ends and tabs would break the block's layout: they show as their control pictures.
std::string onOneLine(std::string_view text) {
    std::string flat;
    for (const char c : text) {
        if (c == '\t' || c == '\n' || c == '\r') {
            flat += "\xE2\x90";
            flat += static_cast<char>(0x80 + c);
        } else {
            flat += c;
        }
    }
    DeviceText device;
    std::string shown = device.show(flat);
    return shown + device.finish();
}

// Lower case, as udev rules and lsusb write them.
std::string usbIdHex(uint16_t id) {
    char hex[5];
    std::snprintf(hex, sizeof hex, "%04x", id);
    return hex;
}

std::string usbIdHalf(const std::optional<uint16_t>& id) {
    return id ? usbIdHex(*id) : "????";
}

std::string usbId(const SystemPort& port) {
    return usbIdHalf(port.vendorId) + ":" + usbIdHalf(port.productId);
}

}  // namespace

std::optional<std::string> jsonId(const std::optional<uint16_t>& id) {
    return id ? std::optional(usbIdHex(*id)) : std::nullopt;
}

std::string portsForPeople(std::span<const SystemPort> ports) {
    if (ports.empty()) {
        return "no serial ports found\n";
    }
    std::string text;
    for (const SystemPort& port : ports) {
        if (!text.empty()) {
            text += '\n';
        }
        text += onOneLine(port.path) + "\n";
        const auto row = [&text](std::string_view name, const std::string& value) {
            if (!value.empty()) {
                text += "  " + std::string(name) + std::string(15 - name.size(), ' ') +
                        onOneLine(value) + "\n";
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
        json += std::string(&port == ports.data() ? "\n  " : ",\n  ") + object.object();
    }
    return json + "\n]\n";
}

int runPorts(int argc, char** argv) {
    bool json = false;
    CommandLog log;
    const Option options[] = {
        jsonOption(json, "print a JSON array, one port object a line (fields in man kelvarin)"),
        log.option()};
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
    const ParsedCommand parsed = parseCommand(syntax, commandArguments(argc, argv));
    if (const auto ended = endAfterParsing(syntax, parsed)) {
        return *ended;
    }
    if (!log.open()) {
        return kExitFailed;
    }
    const std::vector<SystemPort> ports = listSystemPorts();
    const std::string text = json ? portsAsJson(ports) : portsForPeople(ports);
    if (LogFile* file = log.file()) {
        file->record(text);
    }
    if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
        std::fputs("kelvarin: the output cannot be written\n", stderr);
        return kExitFailed;
    }
    return kExitDone;
}

}  // namespace kelvarin
