/*
 * Checks an update's HEX file before a port is used, and tells a refusal to people and, when
 * asked, to programs. The first function hands the whole check back; the second builds on it and
 * hands back only a check that passed.
 */
#include "commandkit/FlashRequest.h"

#include <cstdio>

#include "report/CommandLog.h"
#include "report/ExitStatus.h"
#include "report/JsonLines.h"

namespace kelvarin {

UpdateFileCheck checkFileBeforeAnyPort(const FlashRequest& request, CommandLog& log) {
    UpdateFileCheck check =
        checkUpdateFile(request.hexPath, request.allowOutside, request.expectedCrc);
    if (check.refusal) {
        log.print(stderr, "kelvarin: " + *check.refusal + "\n");
    }
    return check;
}

std::optional<UpdateFileCheck> acceptFileOrPrintRefusal(std::string_view command,
                                                        const FlashRequest& request, bool json,
                                                        CommandLog& log) {
    UpdateFileCheck check = checkFileBeforeAnyPort(request, log);
    if (!check.refusal) {
        return check;
    }
    // The line for people is already out, so this adds the JSON alone. The exit status stands in
    // the JSON, but the caller gets just an empty optional and has to end the command itself.
    if (json) {
        printJsonLine(jsonEvent("result", command)
                          .text("hexFile", request.hexPath)
                          .outcome(kExitRefused)
                          .reason(check.reason)
                          .text("message", *check.refusal));
    }
    return std::nullopt;
}

}  // namespace kelvarin
