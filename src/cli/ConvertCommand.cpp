/*
 * Converts a HEX file into a flash image and reports the result to people, to scripts, or to both.
 * runConvert parses the options, has convertHexFile do the work, and maps its result to an exit
 * status. That one FileConversion then feeds the printed lines and the JSON result line, so the
 * two tell the same story.
 */
#include "cli/ConvertCommand.h"

#include <cstdio>
#include <string>

#include "app/ConvertFile.h"
#include "commandkit/CommandFiles.h"
#include "commandkit/CommandPrologue.h"
#include "commandkit/Options.h"
#include "core/Hex.h"
#include "report/CommandLog.h"
#include "report/ExitStatus.h"
#include "report/JsonLines.h"

namespace kelvarin {

namespace {

// Both the started and the result line begin with these fields, so a reader can match them by file
// and output.
JsonObject convertEvent(const char* event, const std::string& hexPath, const std::string& output) {
    JsonObject object = jsonEvent(event, "convert");
    object.text("hexFile", hexPath).text("output", output);
    return object;
}

void printConvertResult(const std::string& hexPath, const std::string& output, int exitStatus,
                        const FileConversion& conversion) {
    const bool written = exitStatus == kExitDone;
    JsonObject line = convertEvent("result", hexPath, output);
    line.outcome(exitStatus)
        .reason(conversion.reason)
        .text("message", written ? hexPath + " -> " + output : conversion.failure)
        .textOrNull("imageCrc32",
                    written ? std::optional(HexString(conversion.imageCrc, 8)) : std::nullopt)
        .texts("summary", conversion.summary)
        .textOrNull("codeOutside", conversion.codeOutside);
    printJsonLine(line);
}

// The switch has no default, so a compiler can warn when a new Result is not handled. NotWritten
// leaves the switch and ends as the general failure.
int exitStatusOf(const FileConversion& conversion) {
    switch (conversion.result) {
        case FileConversion::Result::Written:
            return kExitDone;
        case FileConversion::Result::Refused:
            return kExitRefused;
        case FileConversion::Result::NotWritten:
            break;
    }
    return kExitFailed;
}

}  // namespace

int runConvert(int argc, char** argv) {
    std::string output = kImageFileName;
    bool json = false;
    std::optional<uint32_t> expectedCrc;
    CommandLog log;
    const Option options[] = {{.name = "--output",
                               .letter = 'o',
                               .takesValue = true,
                               .expected = "a file name",
                               .apply =
                                   [&output](const std::string& value) {
                                       // An empty OUT falls back to the default name and is
                                       // accepted, so this option cannot fail on its value.
                                       output = value.empty() ? kImageFileName : value;
                                       return true;
                                   },
                               .value = "OUT",
                               .help = "write the image to OUT",
                               .defaultValue = "temp.bin"},
                              expectCrcOption(expectedCrc),
                              jsonOption(json),
                              logOption(log)};
    const CommandSyntax syntax{
        .command = "convert",
        .options = options,
        .words = {1, 1, "one HEX file"},
        .usage = "FILE.hex",
        .summary =
            "Convert FILE.hex into the flat flash image an update would send, print its "
            "CRC-32, and say what an update would send; no device is touched.",
        .exitStatus =
            "0 written; 1 the image file could not be written; 2 usage error; 3 the HEX "
            "file was refused"};
    const OpenedCommand opened =
        openCommand({.syntax = syntax, .log = log, .jsonResult = &json}, argc, argv);
    // Set when the run is already over, for example after a usage error; its value is then the
    // exit status.
    if (opened.ended) {
        return *opened.ended;
    }
    // The syntax asks for exactly one word, so front() exists here.
    const std::string& hexPath = opened.words.front();

    if (json) {
        printJsonLine(convertEvent("started", hexPath, output));
    }
    const FileConversion conversion = convertHexFile(hexPath, output, expectedCrc);
    const int status = exitStatusOf(conversion);
    // A failure is told on stderr in either mode, and no CRC or summary follows it.
    if (status != kExitDone) {
        log.print(stderr, "kelvarin: " + conversion.failure + "\n");
    } else {
        // With JSON on stdout, the lines for people go to stderr.
        std::FILE* human = json ? stderr : stdout;
        log.print(human, hexPath + " -> " + output + "\n");
        log.print(human, "image CRC-32: " + HexString(conversion.imageCrc, 8) + "\n");
        for (const std::string& line : conversion.summary) {
            log.print(human, line + "\n");
        }
        // Pushes the summary out before the line on stderr, so the two appear in order even when
        // stdout is buffered.
        std::fflush(human);
        // Code outside the image is reported but leaves the exit status at success, because the
        // image was written.
        if (conversion.codeOutside) {
            log.print(stderr, "kelvarin: " + *conversion.codeOutside + "\n");
        }
    }
    if (json) {
        printConvertResult(hexPath, output, status, conversion);
    }
    return status;
}

}  // namespace kelvarin
