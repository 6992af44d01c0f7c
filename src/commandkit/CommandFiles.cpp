/*
 * Ties the two file options to the log and the record, and opens both files once parsing has
 * stored their paths. The option rows hold references to the caller's objects, so these must
 * outlive the option table.
 */
#include "commandkit/CommandFiles.h"

#include <cstdio>
#include <string>

#include "report/ExitStatus.h"
#include "report/JsonLines.h"

namespace kelvarin {

Option logOption(CommandLog& log) {
    return fileOption(
        "--log", [&log](const std::string& path) { log.setPath(path); },
        "append the command's log to FILE too, each line after its local time; a FILE that "
        "cannot be opened ends the command before any device is touched");
}

Option recordOption(RecordFile& record) {
    return fileOption(
        "--record", [&record](const std::string& path) { record.setPath(path); },
        "append one JSON line per board to FILE, on the disk as its update ends (fields in man "
        "kelvarin)");
}

bool openLogAndRecord(CommandLog& log, RecordFile& record, bool json, std::string_view command) {
    if (!log.open()) {
        printEarlyResult(json, command, kExitFailed, FailureReason::LogFile, log.openFailure());
        return false;
    }
    // Opened after the log, so that the log is ready when this failure is printed through it.
    if (const MaybeError error = record.open()) {
        log.print(stderr, "kelvarin: " + error->description + "\n");
        printEarlyResult(json, command, kExitFailed, FailureReason::RecordFile, error->description);
        return false;
    }
    return true;
}

}  // namespace kelvarin
