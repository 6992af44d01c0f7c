#include "cli/ConvertCommand.h"

#include <cstdio>
#include <string>

#include "cli/Arguments.h"
#include "cli/CommandLine.h"
#include "image/FirmwareImage.h"
#include "image/ImageFile.h"
#include "image/IntelHex.h"

namespace kelvarin {

int runConvert(int argc, char** argv) {
    const JobArguments args =
        parseJobArguments(argc, argv, {.takesFile = true, .takesPort = false, .takesOutput = true});
    if (!args.error.empty()) {
        return usageError(args.error);
    }
    const std::string& hexPath = args.positional.front();
    const std::string output = args.output.empty() ? kImageFileName : args.output;

    const FileRead hexFile = readHexFile(hexPath);
    if (hexFile.error) {
        std::fprintf(stderr, "kelvarin: %s\n", hexFile.error->c_str());
        return kExitRefused;
    }
    const HexConversion conversion = convertIntelHex(hexFile.content);
    if (conversion.refusal) {
        std::fprintf(stderr, "kelvarin: %s: %s\n", hexPath.c_str(),
                     conversion.refusal->message().c_str());
        return kExitRefused;
    }
    if (const auto error = writeImageFile(output, conversion.image)) {
        std::fprintf(stderr, "kelvarin: %s\n", error->c_str());
        return kExitFailed;
    }
    std::printf("%s -> %s\n", hexPath.c_str(), output.c_str());
    for (const std::string& line : describeSummary(conversion.summary)) {
        std::printf("%s\n", line.c_str());
    }
    std::fflush(stdout);
    if (const auto codeOutside = describeCodeOutside(conversion.summary)) {
        std::fprintf(stderr, "kelvarin: %s\n", codeOutside->c_str());
    }
    return kExitDone;
}

}  // namespace kelvarin
