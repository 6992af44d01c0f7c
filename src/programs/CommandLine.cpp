/*
 * Sends the program's arguments to the command they name and turns the outcome into the exit
 * status. One table, kCommands, feeds both the printed command list and the lookup, so a new row
 * appears in both. runCommand settles the help and version options and the help command itself,
 * then passes argc and argv on unchanged, so a handler still finds the command's name in argv[1].
 */
#include "programs/CommandLine.h"

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <string>

#include "cli/ConvertCommand.h"
#include "cli/FlashCommand.h"
#include "cli/MonitorCommand.h"
#include "cli/PortsCommand.h"
#include "cli/QueryCommand.h"
#include "commandkit/CommandFiles.h"
#include "commandkit/Options.h"
#include "fleet/FlashManyPorts.h"
#include "fleet/StationCommand.h"
#include "platform/GuidePlace.h"
#include "programs/DemoCommand.h"
#include "programs/SimulateCommand.h"
#include "report/CommandLog.h"
#include "report/CommandOutputs.h"
#include "report/JsonLines.h"
#include "version.h"

namespace kelvarin {

namespace {

// What every command is, for the command list; each command's own --help has the rest.
struct Command {
    std::string_view name;
    std::string_view words;
    std::string_view summary;
    // Null for help, which runCommand answers before any lookup; findCommand skips such a row, so
    // no caller gets a null function to call.
    int (*run)(int argc, char** argv);
};

// The rows print in this order. flash needs a lambda because runFlash takes a third argument;
// having no captures, it still converts to a plain function pointer.
constexpr Command kCommands[] = {
    {"flash", "FILE.hex", "update the board's firmware with FILE.hex",
     [](int argc, char** argv) { return runFlash(argc, argv, runFlashOnManyPorts); }},
    {"query", "", "ask the device for its firmware version", runQuery},
    {"station", "FILE.hex", "update each board as it is plugged in, until Ctrl-C", runStation},
    {"convert", "FILE.hex", "convert FILE.hex into the flash image, no device touched", runConvert},
    {"monitor", "", "a terminal on the port", runMonitor},
    {"ports", "", "list the serial ports", runPorts},
    {"demo", "[FILE.hex]", "update a simulated device with a sample firmware", runDemo},
    {"simulate", "", "run a simulated boot loader on a pseudo-terminal", runSimulate},
    {"help", "[COMMAND]", "show this help, or a command's", nullptr},
};

std::string commandList() {
    std::string text =
        "Usage: kelvarin [COMMAND [OPTIONS]]\n"
        "Update the firmware of PIC18Fx6K80 devices through their serial boot loader.\n"
        "With no command, opens the window.\n"
        "\n"
        "Commands:\n";
    for (const Command& command : kCommands) {
        const std::string left = std::string(command.name) +
                                 (command.words.empty() ? "" : " " + std::string(command.words));
        // Pads the left part to 20 characters: "flash FILE.hex" has 14 and gets 6 spaces. From 20
        // on it gets one space, since the unsigned subtraction would wrap round past that.
        text += "  " + left + std::string(left.size() < 20 ? 20 - left.size() : 1, ' ') +
                std::string(command.summary) + "\n";
    }
    text +=
        "\n"
        "Options:\n"
        "  -h, --help          show this help and exit\n"
        "  -V, --version       show the version and exit\n"
        "\n"
        "'kelvarin COMMAND --help' (or 'kelvarin help COMMAND') lists a command's options.\n"
        "Without --port, query, flash and monitor use $KELVARIN_PORT, else the port chosen in\n"
        "the window, else COM5.\n";
    text += "The guide: " + std::string(guidePlace()) + ".\n";
    return text;
}

// The match is exact, case included. The pointer leads into the static table, so it stays valid
// for the whole run.
const Command* findCommand(std::string_view name) {
    for (const Command& command : kCommands) {
        if (command.name == name && command.run != nullptr) {
            return &command;
        }
    }
    return nullptr;
}

// `kelvarin help [COMMAND]`: a command's own help, as its --help gives it. The help of help is
// the command list, which says what help does.
int runHelp(int argc, char** argv) {
    // Stays empty when there are too many arguments, so `help help extra` ends in the usage error
    // below and not in the command list.
    const std::string_view topic = argc == 3 ? argv[2] : "";
    if (argc < 3 || topic == "help" || topic == "--help" || topic == "-h") {
        std::fputs(commandList().c_str(), stdout);
        return kExitDone;
    }
    const Command* command = findCommand(argv[2]);
    if (command == nullptr || argc > 3) {
        return usageError(argc > 3 ? "help takes at most one command"
                                   : "unknown command '" + std::string(argv[2]) + "'");
    }
    // An array and not a literal, because argv's strings are writable char*. `kelvarin help flash`
    // runs flash with the arguments kelvarin, flash, --help, closed by the null that argv ends
    // with.
    char helpOption[] = "--help";
    char* arguments[] = {argv[0], argv[2], helpOption, nullptr};
    return command->run(3, arguments);
}

int runCommand(int argc, char** argv) {
    const std::string command = argv[1];
    if (command == "-h" || command == "--help") {
        std::fputs(commandList().c_str(), stdout);
        return kExitDone;
    }
    if (command == "-V" || command == "--version") {
        std::printf("kelvarin %s\n", kKelvarinVersion);
        return kExitDone;
    }
    if (command == "help") {
        return runHelp(argc, argv);
    }
    if (const Command* found = findCommand(command)) {
        return found->run(argc, argv);
    }
    // rfind from position 0 can match only at the start: "-x" is called an option, "a-b" a
    // command.
    return usageError(command.rfind('-', 0) == 0 ? "unknown option '" + command + "'"
                                                 : "unknown command '" + command + "'");
}

}  // namespace

int runCommandLine(int argc, char** argv) {
    // Settled once the command's own objects are gone: its --log file is closed by then.
    return statusAfterOutputs(runCommand(argc, argv));
}

}  // namespace kelvarin
