#include "cli/ConvertCommand.h"

#include <cstdio>
#include <string>

#include "app/ConvertFile.h"
#include "cli/Arguments.h"
#include "cli/CommandLine.h"

namespace kelvarin {

int runConvert(int argc, char** argv) {
    const JobArguments args =
        parseJobArguments(argc, argv, {.takesFile = true, .takesPort = false, .takesOutput = true});
    if (!args.error.empty()) {
        return usageError(args.error);
    }
    const std::string& hexPath = args.positional.front();
    const std::string output = args.output.empty() ? kImageFileName : args.output;

    const FileConversion conversion = convertHexFile(hexPath, output);
    if (conversion.result != FileConversion::Result::Written) {
        std::fprintf(stderr, "kelvarin: %s\n", conversion.failure.c_str());
        return conversion.result == FileConversion::Result::Refused ? kExitRefused : kExitFailed;
    }
    std::printf("%s -> %s\n", hexPath.c_str(), output.c_str());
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
