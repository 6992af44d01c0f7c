/*
 * Builds one-line JSON objects as text and prints them on stdout. The adders of JsonObject turn a
 * value into finished JSON and pass it to field(), which appends to one string that stays without
 * its closing brace; object() adds the brace on reading, so more fields can follow. printJsonLine
 * writes and flushes a line, and leaves the reason of a failure with noteStdoutFailure for the
 * command's final status.
 */
#include "report/JsonLines.h"

#include <cerrno>
#include <cstdio>

#include "report/CommandOutputs.h"
#include "report/ExitStatus.h"

#include "core/Hex.h"
#include "core/Utf8.h"

namespace kelvarin {

namespace {
void appendEscape(std::string& out, char32_t code) {
    out += "\\u" + HexString(code, 4);
}
}  // namespace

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
                    // JSON allows a raw 0x7F, but a terminal takes it as a control, so it is
                    // escaped too.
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
            // One byte is skipped, not a whole sequence: the next byte may start a good character.
            // Two stray 0xFF bytes give two replacements.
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

// `json` goes in as it is, so it must be valid JSON already; the name is quoted here. Two calls
// leave {"a":1,"b":2 in fields_, still open.
JsonObject& JsonObject::field(std::string_view name, std::string_view json) {
    fields_ += fields_.empty() ? "{" : ",";
    fields_ += jsonString(name);
    fields_ += ':';
    fields_ += json;
    return *this;
}

JsonObject& JsonObject::text(std::string_view name, std::string_view value) {
    return field(name, jsonString(value));
}

JsonObject& JsonObject::textOrNull(std::string_view name, const std::optional<std::string>& value) {
    return field(name, value ? jsonString(*value) : "null");
}

JsonObject& JsonObject::number(std::string_view name, int64_t value) {
    return field(name, std::to_string(value));
}

JsonObject& JsonObject::seconds(std::string_view name, double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return field(name, text);
}

JsonObject& JsonObject::numberOrNull(std::string_view name, const std::optional<int>& value) {
    return value ? number(name, *value) : field(name, "null");
}

JsonObject& JsonObject::flag(std::string_view name, bool value) {
    return field(name, value ? "true" : "false");
}

JsonObject& JsonObject::texts(std::string_view name, const std::vector<std::string>& values) {
    std::string list = "[";
    for (const std::string& value : values) {
        // Anything past the bracket means an earlier element: even an empty text adds its two
        // quotes, so it gets its comma.
        list += (list.size() > 1 ? "," : "") + jsonString(value);
    }
    return field(name, list + "]");
}

JsonObject& JsonObject::objects(std::string_view name, const std::vector<JsonObject>& values) {
    std::string list = "[";
    for (const JsonObject& value : values) {
        // object() rather than line(): a nested line end would split the printed line.
        list += (list.size() > 1 ? "," : "") + value.object();
    }
    return field(name, list + "]");
}

JsonObject& JsonObject::outcome(int exitStatus) {
    return text("outcome", outcomeName(exitStatus)).number("exitStatus", exitStatus);
}

JsonObject& JsonObject::reason(std::optional<FailureReason> reason) {
    return textOrNull("reason", reasonWordOrNothing(reason));
}

JsonObject jsonEvent(std::string_view event, std::string_view command) {
    JsonObject object;
    object.text("event", event).text("command", command);
    return object;
}

std::optional<std::string> nonEmpty(const std::string& text) {
    return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

// A usage error reads "failed" as well; the exitStatus field beside it tells the two apart.
const char* outcomeName(int exitStatus) {
    switch (exitStatus) {
        case kExitDone:
            return "done";
        case kExitRefused:
            return "refused";
        default:
            return "failed";
    }
}

void printEarlyResult(bool json, std::string_view command, int exitStatus, FailureReason reason,
                      const std::string& message) {
    if (json) {
        printJsonLine(jsonEvent("result", command)
                          .outcome(exitStatus)
                          .reason(reason)
                          .text("message", message));
    }
}

bool printJsonLine(const JsonObject& object) {
    const std::string line = object.line();
    // Cleared so that a code left by an earlier call is not told as the reason; 0 ends up as
    // "write error".
    errno = 0;
    // fputs stops at a NUL, but jsonString escapes that byte, so text values cannot cut the line.
    if (std::fputs(line.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
        noteStdoutFailure(errno);
        return false;
    }
    return true;
}

std::string usbIdHex(uint16_t id) {
    // Four digits and the closing NUL: the largest id, ffff, just fits.
    char hex[5];
    std::snprintf(hex, sizeof hex, "%04x", id);
    return hex;
}

std::optional<std::string> jsonId(const std::optional<uint16_t>& id) {
    return id ? std::optional(usbIdHex(*id)) : std::nullopt;
}

}  // namespace kelvarin
