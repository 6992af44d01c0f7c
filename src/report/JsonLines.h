#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/FailureReason.h"

namespace kelvarin {

// `text` as a JSON string, quoted. Bytes that are not UTF-8 become U+FFFD; controls, C1
// controls and the line and paragraph separators are escaped, so that none reaches a terminal.
std::string jsonString(std::string_view text);

// One flat JSON object, written field by field in the order given.
class JsonObject {
  public:
    JsonObject& text(std::string_view name, std::string_view value);
    // null when there is nothing to say.
    JsonObject& textOrNull(std::string_view name, const std::optional<std::string>& value);
    JsonObject& number(std::string_view name, int64_t value);
    JsonObject& numberOrNull(std::string_view name, const std::optional<int>& value);
    JsonObject& seconds(std::string_view name, double value);  // two decimals
    JsonObject& flag(std::string_view name, bool value);
    JsonObject& texts(std::string_view name, const std::vector<std::string>& values);
    JsonObject& objects(std::string_view name, const std::vector<JsonObject>& values);
    // "outcome" ("done", "failed" or "refused") and "exitStatus", as every result line has them.
    JsonObject& outcome(int exitStatus);
    // "reason": the failure's stable word, null when nothing failed.
    JsonObject& reason(std::optional<FailureReason> reason);

    // The object on one line, without and with its line end.
    std::string object() const { return fields_.empty() ? "{}" : fields_ + "}"; }
    std::string line() const { return object() + "\n"; }

  private:
    JsonObject& field(std::string_view name, std::string_view json);

    std::string fields_;
};

// The start of an event line: {"event":EVENT,"command":COMMAND.
JsonObject jsonEvent(std::string_view event, std::string_view command);
// Empty text as nothing, for textOrNull.
std::optional<std::string> nonEmpty(const std::string& text);

// A USB vendor or product id in lower case, as udev rules and lsusb write it: "0403".
std::string usbIdHex(uint16_t id);
// A USB vendor or product id as JSON writes it: 4 lower-case hex digits, or nothing.
std::optional<std::string> jsonId(const std::optional<uint16_t>& id);

// The "outcome" of a result line: "done", "failed" or "refused", by exit status.
const char* outcomeName(int exitStatus);

// With --json, the one result line of a command that ended before its job began: a file it was
// to write could not be opened, say. Nothing without --json.
void printEarlyResult(bool json, std::string_view command, int exitStatus, FailureReason reason,
                      const std::string& message);

// Prints the object's line on stdout at once, so that a script reading it sees it as it
// happens. False when stdout cannot be written.
bool printJsonLine(const JsonObject& object);

}  // namespace kelvarin
