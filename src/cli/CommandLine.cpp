#include "cli/CommandLine.h"

#include <cstdio>
#include <string>

#include "version.h"

namespace kelvarin {

namespace {

constexpr const char* kUsage =
    "Usage: kelvarin [COMMAND] [OPTIONS]\n"
    "Update the firmware of PIC18Fx6K80 devices through their serial boot loader.\n"
    "\n"
    "With no command, opens the window.\n"
    "\n"
    "Options:\n"
    "  -h, --help       show this help and exit\n"
    "  -V, --version    show the version and exit\n";

void printUsageHint(const std::string& what) {
    std::fprintf(stderr, "kelvarin: %s\nTry 'kelvarin --help' for more information.\n",
                 what.c_str());
}

}  // namespace

int runCommandLine(int argc, char** argv) {
    const std::string command = argv[1];
    if (command == "-h" || command == "--help") {
        std::fputs(kUsage, stdout);
        return kExitDone;
    }
    if (command == "-V" || command == "--version") {
        std::printf("kelvarin %s\n", kKelvarinVersion);
        return kExitDone;
    }
    (void)argc;
    printUsageHint(command.rfind('-', 0) == 0 ? "unknown option '" + command + "'"
                                              : "unknown command '" + command + "'");
    return kExitUsage;
}

}  // namespace kelvarin
