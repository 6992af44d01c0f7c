/*
 * Takes a command from main's arguments to the point where its own work can start, and stops at
 * the first step that ends it. Parsing writes straight into variables the prologue points at, so
 * the later steps read their port, their paths and the JSON flag from there.
 */
#include "commandkit/CommandPrologue.h"

#include "app/ConvertFile.h"
#include "commandkit/CommandFiles.h"
#include "report/BoardRecord.h"
#include "report/CommandLog.h"
#include "report/ExitStatus.h"
#include "report/JsonLines.h"

namespace kelvarin {

namespace {

// The variant holds a pointer, hence the two stars: the port found goes into the command's own
// variable. A command without a port falls through to no error.
MaybeError takePortFromEnvironment(const PortFromEnvironment& port) {
    if (const auto* one = std::get_if<std::optional<PortChoice>*>(&port)) {
        return portFromEnvironment(**one);
    }
    if (const auto* several = std::get_if<std::vector<std::string>*>(&port)) {
        return portsFromEnvironment(**several);
    }
    return std::nullopt;
}

// Reads the flag through the pointer at the time of the call, since parsing sets it after the
// prologue is built.
bool jsonWanted(const CommandPrologue& prologue) {
    return prologue.jsonResult != nullptr && *prologue.jsonResult;
}

bool openFiles(const CommandPrologue& prologue) {
    const bool json = jsonWanted(prologue);
    if (prologue.record != nullptr) {
        return openLogAndRecord(prologue.log, *prologue.record, json, prologue.syntax.command);
    }
    if (!prologue.log.open()) {
        printEarlyResult(json, prologue.syntax.command, kExitFailed, FailureReason::LogFile,
                         prologue.log.openFailure());
        return false;
    }
    return true;
}

// Found out here rather than at each board: every update would fail alike, after its greeting.
bool workingFolderTakesTheImage(const CommandPrologue& prologue) {
    if (prologue.tempImage == TempImage::NotWritten) {
        return true;
    }
    const MaybeError error = checkImageFileFolder();
    if (!error) {
        return true;
    }
    prologue.log.print(stderr, "kelvarin: " + error->description + "\n");
    printEarlyResult(jsonWanted(prologue), prologue.syntax.command, kExitFailed,
                     FailureReason::ImageFile, error->description);
    return false;
}

}  // namespace

OpenedCommand openCommand(const CommandPrologue& prologue, int argc, char** argv) {
    const CommandSyntax& syntax = prologue.syntax;
    ParsedCommand parsed = parseCommand(syntax, commandArguments(argc, argv));
    if (const std::optional<int> ended = endAfterParsing(syntax, parsed)) {
        return {.ended = ended};
    }
    // Comes before usageCheck, so that the check sees a port from the environment as it would one
    // from --port.
    if (const MaybeError error = takePortFromEnvironment(prologue.port)) {
        return {.ended = usageError(syntax, *error)};
    }
    if (prologue.usageCheck) {
        if (const MaybeError error = prologue.usageCheck()) {
            return {.ended = usageError(syntax, *error)};
        }
    }
    // The files come first, so that a refusal of the folder is printed with the log open. A file
    // that does not open skips the folder check.
    if (!openFiles(prologue) || !workingFolderTakesTheImage(prologue)) {
        return {.ended = kExitFailed};
    }
    // Here `ended` stays empty, which tells the caller to go on.
    return {.words = std::move(parsed.words)};
}

}  // namespace kelvarin
