#include "cli/ConvertCommand.h"

#include <cstdio>
#include <string>

#include "app/ConvertFile.h"
#include "cli/CommandLine.h"
#include "cli/Options.h"

namespace kelvarin {

int runConvert(int argc, char** argv) {
    std::string output = kImageFileName;
    const Option options[] = {{.name = "--output",
                               .letter = 'o',
                               .takesValue = true,
                               .expected = "a file name",
                               .apply = [&output](const std::string& value) {
                                   output = value.empty() ? kImageFileName : value;
                                   return true;
                               }}};
    const CommandSyntax syntax{
        .command = "convert", .options = options, .words = {1, 1, "one HEX file"}};
    const ParsedCommand parsed = parseCommand(syntax, commandArguments(argc, argv));
    if (parsed.error) {
        return usageError(syntax, *parsed.error);
    }
    const std::string& hexPath = parsed.words.front();

    const FileConversion conversion = convertHexFile(hexPath, output);
    if (conversion.result != FileConversion::Result::Written) {
        std::fprintf(stderr, "kelvarin: %s\n", conversion.failure.c_str());
        return conversion.result == FileConversion::Result::Refused ? kExitRefused : kExitFailed;
    }
    std::printf("%s -> %s\n", hexPath.c_str(), output.c_str());
    std::printf("image CRC-32: %08X\n", static_cast<unsigned>(conversion.imageCrc));
    for (const std::string& line : conversion.summary) {
        std::printf("%s\n", line.c_str());
    }
    std::fflush(stdout);
    if (conversion.codeOutside) {
        std::fprintf(stderr, "kelvarin: %s\n", conversion.codeOutside->c_str());
    }
    return kExitDone;
}

}  // namespace kelvarin
