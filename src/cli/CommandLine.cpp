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

constexpr const char* kUsage =
    "Usage: kelvarin [COMMAND] [OPTIONS]\n"
    "Update the firmware of PIC18Fx6K80 devices through their serial boot loader.\n"
    "\n"
    "With no command, opens the window.\n"
    "\n"
    "Commands:\n"
    "  convert FILE.hex [-o OUT] [--expect-crc X] [--json]\n"
    "                       convert FILE.hex into the flash image (default temp.bin)\n"
    "                       and say what an update would send\n"
    "  flash FILE.hex [--port P]... [--wait S] [--allow-outside] [--json]\n"
    "          [--record FILE] [--expect-crc X]\n"
    "  flash FILE.hex --port auto --all [--wait S] [--allow-outside] [--json]\n"
    "                       update the device's firmware with FILE.hex;\n"
    "                       --allow-outside sends the image even though FILE.hex\n"
    "                       has program code above 0xF7FF, which is not sent;\n"
    "                       --port given several times updates every port at once\n"
    "                       and ends with a table (exit 0 only when all are done);\n"
    "                       --port auto --all updates every USB serial port whose\n"
    "                       device answers the greeting;\n"
    "                       --record FILE keeps a JSON line per board; --expect-crc X\n"
    "                       refuses an image whose CRC-32 is not X\n"
    "  station FILE.hex [--port PATTERN]... [--record FILE] [--expect-crc X]\n"
    "          [--allow-outside] [--json]\n"
    "                       a production station: update each board as it is\n"
    "                       plugged in, until Ctrl-C; PATTERN is a device path or\n"
    "                       a glob pattern (default: the USB serial ports)\n"
    "  query [--port P] [--wait S] [--json]\n"
    "                       ask the device for its firmware version\n"
    "  monitor [--port P]   a terminal on the port: what the device sends goes to\n"
    "                       stdout, what is typed goes to the device; Ctrl-] ends it\n"
    "                       (piped input is sent, then the monitor ends)\n"
    "  ports [--json]       list the serial ports: device, /dev/serial/by-id link,\n"
    "                       description, USB id, serial number, and whether you may\n"
    "                       open it; --json prints a JSON array, one port a line\n"
    "  demo [FILE.hex]      update a simulated device with a sample firmware (or\n"
    "                       FILE.hex): in the window when there is a display\n"
    "  simulate [OPTIONS]   run a simulated boot loader on a pseudo-terminal\n"
    "                       (kelvarin simulate --help lists its options)\n"
    "\n"
    "P is 1-5, COMn, a device path or auto; without --port the port chosen in the\n"
    "window (else COM5). On Linux COMn is /dev/ttyS<n-1> unless [PortNames] in\n"
    "~/.config/kelvarin/kelvarin.ini maps it (COM1=/dev/ttyUSB0). --port auto sends\n"
    "the greeting (the query request) to each USB serial port in turn, never to a\n"
    "plain serial port, and uses the one whose device answers; none or several\n"
    "answering is a failure that lists them.\n"
    "\n"
    "--wait S keeps greeting the device for up to S seconds (fractions allowed)\n"
    "until it answers: for a device that is being reset or powered up, or a USB\n"
    "adapter still to be plugged in. Without it, or with 0, the device is greeted\n"
    "once.\n"
    "\n"
    "--json (flash, query, convert, station) prints JSON lines on stdout (events and\n"
    "results; fields in man kelvarin) and the lines for people on stderr.\n"
    "\n"
    "Options:\n"
    "  --log FILE       (every command) append the command's log to FILE, each line\n"
    "                   starting with its local time; a FILE that cannot be opened\n"
    "                   ends the command before the device is touched (status 1).\n"
    "                   The window keeps one when [Log] File=FILE is set in\n"
    "                   ~/.config/kelvarin/kelvarin.ini\n"
    "  -h, --help       show this help and exit\n"
    "  -V, --version    show the version and exit\n"
    "\n"
    "Exit status: 0 done, 1 device or port failure, 2 usage error, 3 HEX file refused.\n";

JsonObject queryEvent(const char* event, const std::string& port) {
    JsonObject object = jsonEvent(event, "query");
    object.text("port", port);
    return object;
}

void printQueryResult(const std::string& port, int exitStatus, const CoreStatus& core) {
    const std::string& version = core.firmwareVersion;
    const std::string message = exitStatus != kExitDone ? core.connectionFailure
                                : version.empty()       ? "the device answered"
                                                        : "firmware version is " + version;
    printJsonLine(queryEvent("result", port)
                      .outcome(exitStatus)
                      .text("message", message)
                      .textOrNull("firmwareVersion", nonEmpty(version)));
}

int runQuery(int argc, char** argv) {
    std::optional<PortChoice> port;
    bool json = false;
    std::chrono::milliseconds wait{0};
    CommandLog log;
    const Option options[] = {portOption(port), flagOption("--json", json), waitOption(wait),
                              log.option()};
    const CommandSyntax syntax{.command = "query", .options = options};
    const ParsedCommand parsed = parseCommand(syntax, commandArguments(argc, argv));
    if (parsed.error) {
        return usageError(syntax, *parsed.error);
    }
    if (const MaybeError error = portFromEnvironment(port)) {
        return usageError(syntax, *error);
    }
    if (!log.open()) {
        return kExitFailed;
    }
    QCoreApplication app(argc, argv);
    CliFrontEnd frontEnd(port, json ? stderr : stdout, log.file());
    frontEnd.waitForDevice(wait);
    if (!frontEnd.settleAutomaticPort()) {
        if (json) {
            printAutomaticPortFailure("query", frontEnd.automaticPortFailure());
        }
        return kExitFailed;
    }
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
    if (command == "simulate") {
        return runSimulate(argc, argv);
    }
    if (command == "convert") {
        return runConvert(argc, argv);
    }
    if (command == "demo") {
        return runDemo(argc, argv);
    }
    if (command == "flash") {
        return runFlash(argc, argv);
    }
    if (command == "monitor") {
        return runMonitor(argc, argv);
    }
    if (command == "query") {
        return runQuery(argc, argv);
    }
    if (command == "ports") {
        return runPorts(argc, argv);
    }
    if (command == "station") {
        return runStation(argc, argv);
    }
    return usageError(command.rfind('-', 0) == 0 ? "unknown option '" + command + "'"
                                                 : "unknown command '" + command + "'");
}

}  // namespace kelvarin
