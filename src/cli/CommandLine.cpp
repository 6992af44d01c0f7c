/*
 * Turns the program's arguments into one command's run and its exit status. runCommandLine answers
 * the help and version options itself, hands the help command to runHelp, and looks anything else
 * up in kCommands, whose function pointers lead to the commands. The chosen function gets argc and
 * argv unchanged, so argv[1] is still the command's own name when it parses them. The query
 * command is implemented here as well: it parses its options, opens its log and settles the port
 * before it asks the device, then takes its result from the core's status.
 */
#include "cli/CommandLine.h"

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <string>

#include "cli/CliFrontEnd.h"
#include "cli/CommandLog.h"
#include "cli/ConvertCommand.h"
#include "cli/DemoCommand.h"
#include "cli/FlashCommand.h"
#include "cli/JsonLines.h"
#include "cli/MonitorCommand.h"
#include "cli/Options.h"
#include "cli/PortsCommand.h"
#include "cli/SimulateCommand.h"
#include "cli/StationCommand.h"
#include "version.h"

namespace kelvarin {

namespace {

// What every command is, for the command list; each command's own --help has the rest.
struct Command {
    std::string_view name;
    std::string_view words;
    std::string_view summary;
    int (*run)(int argc, char** argv);
};

int runQuery(int argc, char** argv);

// The order here is the order of the printed list. An entry with a null run is listed but cannot
// be started through findCommand, so runCommandLine has to handle help before it looks a command
// up.
constexpr Command kCommands[] = {
    {"flash", "FILE.hex", "update the board's firmware with FILE.hex", runFlash},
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
        // Pads the left column to 20 characters: "flash FILE.hex" has 14, so 6 spaces follow. A
        // left part of 20 or more gets a single space, and the test also keeps the unsigned
        // subtraction from wrapping.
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
        "the window, else COM5. The manual: man kelvarin.\n";
    return text;
}

const Command* findCommand(std::string_view name) {
    for (const Command& command : kCommands) {
        if (command.name == name && command.run != nullptr) {
            return &command;
        }
    }
    return nullptr;
}

// `kelvarin help [COMMAND]`: a command's own help, as its --help gives it.
int runHelp(int argc, char** argv) {
    if (argc < 3) {
        std::fputs(commandList().c_str(), stdout);
        return kExitDone;
    }
    const Command* command = findCommand(argv[2]);
    // argv[1] is "help" itself, so argc is 3 when one command is named. With more words the count
    // is reported, even if the first of them is unknown too.
    if (command == nullptr || argc > 3) {
        return usageError(argc > 3 ? "help takes at most one command"
                                   : "unknown command '" + std::string(argv[2]) + "'");
    }
    // run takes char**, so the option has to be a writable array and not a string literal. The
    // null at the end keeps argv[argc] null, as in main, and is not counted in the 3.
    char helpOption[] = "--help";
    char* arguments[] = {argv[0], argv[2], helpOption, nullptr};
    return command->run(3, arguments);
}

JsonObject queryEvent(const char* event, const std::string& port) {
    JsonObject object = jsonEvent(event, "query");
    object.text("port", port);
    return object;
}

void printQueryResult(const std::string& port, int exitStatus, const CoreStatus& core) {
    const std::string& version = core.firmwareVersion;
    // An answer without a version still counts as success, so the empty version is told apart only
    // after the exit status.
    const std::string message = exitStatus != kExitDone ? core.connectionFailure
                                : version.empty()       ? "the device answered"
                                                        : "firmware version is " + version;
    printJsonLine(queryEvent("result", port)
                      .outcome(exitStatus)
                      .reason(exitStatus == kExitDone ? std::nullopt : core.connectionReason)
                      .text("message", message)
                      .textOrNull("firmwareVersion", nonEmpty(version)));
}

int runQuery(int argc, char** argv) {
    std::optional<PortChoice> port;
    bool json = false;
    std::chrono::milliseconds wait{0};
    CommandLog log;
    // Parsing writes into these locals through the options, so they hold their defaults until
    // parseCommand has run.
    const Option options[] = {portOption(port), waitOption(wait), jsonOption(json), log.option()};
    const CommandSyntax syntax{
        .command = "query",
        .options = options,
        .summary =
            "Ask the device for its firmware version: the port is opened, the device "
            "greeted, and what it answers logged.",
        .exitStatus = "0 the device answered; 1 it did not, or the port failed; 2 usage error"};
    const ParsedCommand parsed = parseCommand(syntax, commandArguments(argc, argv));
    if (const auto ended = endAfterParsing(syntax, parsed)) {
        return *ended;
    }
    if (const MaybeError error = portFromEnvironment(port)) {
        return usageError(syntax, *error);
    }
    // Opened only once the arguments and the environment have passed, so a usage error ends the
    // run before the log file is opened.
    if (!log.open()) {
        printEarlyResult(json, "query", kExitFailed, FailureReason::LogFile, log.openFailure());
        return kExitFailed;
    }
    QCoreApplication app(argc, argv);
    // With --json, stdout carries the JSON lines alone and the log moves to stderr.
    CliFrontEnd frontEnd(port, json ? stderr : stdout, log.file());
    frontEnd.waitForDevice(wait);
    if (!frontEnd.settleAutomaticPort()) {
        if (json) {
            printAutomaticPortFailure("query", frontEnd);
        }
        return kExitFailed;
    }
    // Read after the port is settled, because --port auto has no device name before that. The copy
    // lets the started and result lines name the same port.
    const std::string portPath = frontEnd.core().status().device;
    if (json) {
        printJsonLine(queryEvent("started", portPath));
    }
    frontEnd.core().queryFirmware();
    const CoreStatus core = frontEnd.core().status();
    const int status = core.lastConnectionFailed ? kExitFailed : kExitDone;
    if (json) {
        printQueryResult(portPath, status, core);
    }
    return status;
}

}  // namespace

// Needs argc of at least 2, as argv[1] is read without a test.
int runCommandLine(int argc, char** argv) {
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
    // rfind with position 0 looks at the first character only: "-x" gives 0 and is called an
    // option, "x-y" gives npos and is called a command.
    return usageError(command.rfind('-', 0) == 0 ? "unknown option '" + command + "'"
                                                 : "unknown command '" + command + "'");
}

}  // namespace kelvarin
