#include "cli/PortsCommand.h"

#include <cstdio>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/Options.h"
#include "core/DeviceText.h"
#include "core/Hex.h"
#include "core/Utf8.h"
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

bool isUsb(const SystemPort& port) {
    return port.vendorId || port.productId;
}

void appendEscape(std::string& out, char32_t code) {
    out += "\\u" + HexString(code, 4);
}

std::string jsonOrNull(const std::string& text) {
    return text.empty() ? "null" : jsonString(text);
}

std::string jsonId(const std::optional<uint16_t>& id) {
    return id ? "\"" + usbIdHex(*id) + "\"" : "null";
}

}  // namespace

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
        row("USB id", isUsb(port) ? usbId(port) : "");
        row("serial number", port.serialNumber);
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
        json += std::string(&port == ports.data() ? "\n" : ",\n") +
                "  {\"path\":" + jsonString(port.path) + ",\"byId\":" + jsonOrNull(port.byId) +
                ",\"description\":" + jsonString(port.description) +
                ",\"manufacturer\":" + jsonString(port.manufacturer) +
                ",\"vid\":" + jsonId(port.vendorId) + ",\"pid\":" + jsonId(port.productId) +
                ",\"serialNumber\":" + jsonString(port.serialNumber) +
                ",\"usb\":" + (isUsb(port) ? "true" : "false") +
                ",\"accessible\":" + (port.accessible ? "true" : "false") +
                ",\"hint\":" + jsonOrNull(port.accessible ? std::string() : port.hint) + "}";
    }
    return json + "\n]\n";
}

std::string jsonString(std::string_view text) {
    std::string json = "\"";
    size_t at = 0;
    while (at < text.size()) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte < 0x80) {
            switch (byte) {
                case '"':
                    json += "\\\"";
                    break;
                case '\\':
                    json += "\\\\";
                    break;
                case '\n':
                    json += "\\n";
                    break;
                case '\r':
                    json += "\\r";
                    break;
                case '\t':
                    json += "\\t";
                    break;
                default:
                    if (byte < 0x20 || byte == 0x7F) {
                        appendEscape(json, byte);
                    } else {
                        json += static_cast<char>(byte);
                    }
            }
            ++at;
            continue;
        }
        const Utf8Sequence sequence = utf8SequenceAt(text, at);
        if (sequence.kind != Utf8Kind::Character) {
            appendEscape(json, 0xFFFD);
            ++at;
            continue;
        }
        if (sequence.code <= 0x9F || sequence.code == 0x2028 || sequence.code == 0x2029) {
            appendEscape(json, sequence.code);
        } else {
            json.append(text, at, sequence.length);
        }
        at += sequence.length;
    }
    return json + "\"";
}

int runPorts(int argc, char** argv) {
    bool json = false;
    const Option options[] = {flagOption("--json", json)};
    const CommandSyntax syntax{.command = "ports", .options = options};
    const ParsedCommand parsed = parseCommand(syntax, commandArguments(argc, argv));
    if (parsed.error) {
        return usageError(syntax, *parsed.error);
    }
    const std::vector<SystemPort> ports = listSystemPorts();
    const std::string text = json ? portsAsJson(ports) : portsForPeople(ports);
    if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
        std::fputs("kelvarin: the output cannot be written\n", stderr);
        return kExitFailed;
    }
    return kExitDone;
}

}  // namespace kelvarin
