#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/FailureReason.h"

namespace kelvarin {

// What one port's update came to, as its worker reported it.
struct UpdateOutcome {
    std::string port{};  // the device path, or the --port value when the worker never said
    std::string firmwareVersion{};
    bool greeted = false;  // the device answered, so a board was there
    int blocksSent = 0;
    int blocksToSend = 0;
    int resends = 0;
    double seconds = 0;
    std::optional<uint32_t> imageCrc{};
    std::optional<FailureReason> reason{};  // as the worker's result gave it
    int exitStatus = 1;
    std::string message{};  // the result line, or why there was none

    bool operator==(const UpdateOutcome&) const = default;
};

// "done", or the outcome and the message: "failed: update failed: ...".
std::string resultWords(const UpdateOutcome& outcome);

class JsonObject;
// The counts of a progress or result line: blocksSent, blocksToSend, resends, seconds.
JsonObject& addCounts(JsonObject& line, const UpdateOutcome& outcome);
// What every result line says of its update, in this order: outcome and exitStatus, reason,
// message, firmwareVersion, the counts and imageCrc32.
JsonObject& addResult(JsonObject& line, const UpdateOutcome& outcome);

}  // namespace kelvarin
