/*
 * Runs a whole firmware update against a simulated device, in the window or in the terminal.
 * runDemo reads the options, creates the matching Qt application object, and only then looks for
 * the sample and starts the device, because samplePath asks Qt for the program's folder. It owns
 * the device and lends it to demoInWindow or demoInTerminal, whose front ends are gone before the
 * device is. Only the terminal way compares the device's flash with the image afterwards.
 */
#include "programs/DemoCommand.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "cli/CliFrontEnd.h"
#include "cli/FlashCommand.h"
#include "commandkit/CommandFiles.h"
#include "commandkit/CommandPrologue.h"
#include "commandkit/Options.h"
#include "core/AppIdentity.h"
#include "platform/ProgramStart.h"
#include "programs/DemoDevice.h"
#include "report/CommandLog.h"
#include "report/ExitStatus.h"
#include "window/WindowFrontEnd.h"

namespace kelvarin {

namespace {

constexpr const char* kSampleName = "sinegen.hex";

// Installed beside the program's share folder (Debian), in a folder beside the program
// (Windows), or in the source tree.
std::string samplePath() {
    const QString folder = QCoreApplication::applicationDirPath();
    for (const QString& installed : {folder + "/../share/kelvarin/samples/" + kSampleName,
                                     folder + "/samples/" + kSampleName}) {
        if (QFile::exists(installed)) {
            // cleanPath folds the "..": from /usr/bin the first candidate becomes
            // /usr/share/kelvarin/samples/sinegen.hex.
            return QDir::toNativeSeparators(QDir::cleanPath(installed)).toStdString();
        }
    }
    // The last resort is returned without a look at whether it exists.
    return std::string(KELVARIN_SAMPLES_DIR) + "/" + kSampleName;
}

int demoInWindow(const std::string& hexPath, DemoDevice& device, CommandLog& log) {
    WindowFrontEnd frontEnd(device.port());
    if (LogFile* file = log.file()) {
        frontEnd.recordLogTo(*file);
    }
    frontEnd.window().setWindowTitle(QString::fromLatin1(kAppTitle) + " - demo on " +
                                     QString::fromStdString(device.portName()));
    frontEnd.start();
    frontEnd.controller().usePortForThisRun(PortChoice{.devicePath = device.portName()});
    frontEnd.controller().logPortInUse();
    // Queued, so the update starts once exec() runs the event loop, with the port already chosen.
    // hexPath is copied; frontEnd may be a reference because it lives until exec() has returned.
    QTimer::singleShot(0, [&frontEnd, hexPath] { frontEnd.updateFrom(hexPath); });
    return QApplication::exec();
}

int demoInTerminal(const std::string& hexPath, DemoDevice& device, CommandLog& log) {
    log.print(stdout, "demo: simulated device on " + device.portName() + "\n");
    CliFrontEnd frontEnd(PortChoice{.devicePath = device.portName()}, stdout, log.file(),
                         device.port());
    const int status = runUpdate(frontEnd, {.hexPath = hexPath}, {.log = log});
    // A failed update keeps its own status, such as the one for a refused HEX file, and nothing is
    // compared.
    if (status != kExitDone) {
        return status;
    }
    QFile image("temp.bin");
    // With the simulator as a child process this may block for about a second, 100 waits of 10 ms,
    // until the dump file exists. No readable dump gives an empty array.
    const QByteArray flash = device.flash();
    // An empty flash counts as a difference; otherwise a missing dump would equal an empty image
    // and pass.
    const bool same =
        !flash.isEmpty() && image.open(QIODevice::ReadOnly) && flash == image.readAll();
    log.print(stdout, same ? "demo: the device's flash equals the image byte for byte\n"
                           : "demo: the device's flash differs from the image\n");
    return same ? kExitDone : kExitFailed;
}

}  // namespace

int runDemo(int argc, char** argv) {
    CommandLog log;
    bool inTerminal = false;
    const Option options[] = {
        logOption(log),
        flagOption("--terminal", inTerminal,
                   "run in the terminal and compare the flash, even where a window could open")};
    const CommandSyntax syntax{
        .command = "demo",
        .options = options,
        .words = {0, 1, "at most one HEX file"},
        .usage = "[FILE.hex]",
        .summary =
            "Update a simulated device, paced like a 115200 baud line, with the bundled "
            "sample firmware or FILE.hex: in the window when there is a display, else (or "
            "with --terminal) in the terminal, which then compares the device's flash with "
            "the image. On Windows the device runs inside the program.",
        .exitStatus =
            "0 done (in the terminal, the flash equals the image); 1 otherwise; 2 usage "
            "error; 3 the HEX file was refused"};
    const OpenedCommand opened = openCommand({.syntax = syntax, .log = log}, argc, argv);
    // A value here means that the command is already over, and it is the exit status.
    if (opened.ended) {
        return *opened.ended;
    }
    const bool window = program_start::hasDisplay() && !inTerminal;
    // QApplication needs a display, so the terminal way makes do with QCoreApplication. Either
    // keeps a reference to argc, which as a parameter outlives it.
    std::unique_ptr<QCoreApplication> app;
    if (window) {
        app = std::make_unique<QApplication>(argc, argv);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    const std::string hexPath = opened.words.empty() ? samplePath() : opened.words.front();
    // Declared after app, so it is destroyed first: a simulator process is ended while the
    // application object still exists.
    const std::unique_ptr<DemoDevice> started = startDemoDevice();
    DemoDevice& device = *started;
    if (device.portName().empty()) {
        log.print(stderr, "kelvarin: the simulated device did not start\n");
        return kExitFailed;
    }
    return window ? demoInWindow(hexPath, device, log) : demoInTerminal(hexPath, device, log);
}

}  // namespace kelvarin
