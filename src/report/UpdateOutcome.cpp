/*
 * Puts an update's outcome into words and into the fields of a JSON line the caller owns and
 * prints.
 */
#include "report/UpdateOutcome.h"

#include "core/Hex.h"
#include "report/ExitStatus.h"
#include "report/JsonLines.h"

namespace kelvarin {

std::string resultWords(const UpdateOutcome& outcome) {
    return outcome.exitStatus == kExitDone
               ? "done"
               : std::string(outcomeName(outcome.exitStatus)) + ": " + outcome.message;
}

JsonObject& addCounts(JsonObject& line, const UpdateOutcome& outcome) {
    return line.number("blocksSent", outcome.blocksSent)
        .number("blocksToSend", outcome.blocksToSend)
        .number("resends", outcome.resends)
        .seconds("seconds", outcome.seconds);
}

JsonObject& addResult(JsonObject& line, const UpdateOutcome& outcome) {
    line.outcome(outcome.exitStatus)
        .reason(outcome.reason)
        .text("message", outcome.message)
        .textOrNull("firmwareVersion", nonEmpty(outcome.firmwareVersion));
    // addCounts returns the same line, so the chain goes on after the counts. A missing CRC, like
    // an empty version above, is written as null rather than left out, so a reader finds the same
    // names in each result.
    return addCounts(line, outcome)
        .textOrNull("imageCrc32", outcome.imageCrc ? std::optional(HexString(*outcome.imageCrc, 8))
                                                   : std::nullopt);
}

}  // namespace kelvarin
