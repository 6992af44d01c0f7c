#include "programs/DemoCommand.h"

#ifdef __linux__
#include <sys/prctl.h>

#include <csignal>
#endif

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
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
#include "programs/SimulatedPort.h"
#include "report/CommandLog.h"
#include "report/ExitStatus.h"
#include "window/WindowFrontEnd.h"

namespace kelvarin {

namespace {

constexpr int kSimulatorStartMs = 5000;
constexpr const char* kSampleName = "sinegen.hex";

bool hasDisplay() {
#ifdef _WIN32
    return true;  // a desktop is always there
#else
    return std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr;
#endif
}

// Installed beside the program's share folder (Debian), in a folder beside the program
// (Windows), or in the source tree.
std::string samplePath() {
    const QString folder = QCoreApplication::applicationDirPath();
    for (const QString& installed : {folder + "/../share/kelvarin/samples/" + kSampleName,
                                     folder + "/samples/" + kSampleName}) {
        if (QFile::exists(installed)) {
            return QDir::toNativeSeparators(QDir::cleanPath(installed)).toStdString();
        }
    }
    return std::string(KELVARIN_SAMPLES_DIR) + "/" + kSampleName;
}

// Where the demo's device lives, and what its flash holds once the update has ended.
class DemoDevice {
  public:
    virtual ~DemoDevice() = default;
    // The port the demo opens; empty when the device did not start.
    virtual std::string portName() const = 0;
    // The port to talk through instead of the system's, when the device is inside the program.
    virtual SerialControl* port() { return nullptr; }
    virtual QByteArray flash() const = 0;
};

#ifdef _WIN32
// Windows has no pseudo-terminals: the simulated device runs inside the program, behind the
// port interface, paced like a 115200 baud line.
class InProgramDevice : public DemoDevice {
  public:
    std::string portName() const override { return "simulated"; }
    SerialControl* port() override { return &port_; }
    QByteArray flash() const override {
        const std::string& bytes = port_.device().flash();
        return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
    }

  private:
    SimulatedPort port_;
};
#else
// `kelvarin simulate` as a child process on a pseudo-terminal, paced like a real line.
class Simulator : public DemoDevice {
  public:
    Simulator() {
        process_.setProgram(QCoreApplication::applicationFilePath());
        process_.setArguments({"simulate", "--baud-pace", "--dump", dumpPath()});
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
#ifdef Q_OS_LINUX
        // The simulator goes with the demo, however the demo ends.
        process_.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
#endif
        process_.start();
        if (process_.waitForReadyRead(kSimulatorStartMs)) {
            const QString line = QString::fromLocal8Bit(process_.readLine()).trimmed();
            if (line.startsWith("PTY ")) {
                pty_ = line.mid(4).toStdString();
            }
        }
    }
    ~Simulator() override {
        process_.terminate();
        if (!process_.waitForFinished(kSimulatorStartMs)) {
            process_.kill();
            process_.waitForFinished();
        }
    }
    std::string portName() const override {
        return pty_;
    }
    // The simulator writes it when the end frame arrives, a moment after the update ends.
    QByteArray flash() const override {
        QFile dump(dumpPath());
        for (int wait = 0; wait < 100 && !dump.exists(); ++wait) {
            QThread::msleep(10);
        }
        return dump.open(QIODevice::ReadOnly) ? dump.readAll() : QByteArray();
    }

  private:
    QString dumpPath() const {
        return scratch_.filePath("device-flash.bin");
    }

    QTemporaryDir scratch_;
    QProcess process_;
    std::string pty_;
};
#endif

int demoInWindow(const std::string& hexPath, DemoDevice& device, CommandLog& log) {
    WindowFrontEnd frontEnd(device.port());
    if (LogFile* file = log.file()) {
        frontEnd.recordLogTo(*file);
    }
    frontEnd.window().setWindowTitle(QString::fromLatin1(kAppTitle) + " - demo on " +
                                     QString::fromStdString(device.portName()));
    frontEnd.start();
    frontEnd.controller().usePortForThisRun(PortChoice{.devicePath = device.portName()});
    QTimer::singleShot(0, [&frontEnd, hexPath] { frontEnd.updateFrom(hexPath); });
    return QApplication::exec();
}

int demoInTerminal(const std::string& hexPath, DemoDevice& device, CommandLog& log) {
    log.print(stdout, "demo: simulated device on " + device.portName() + "\n");
    CliFrontEnd frontEnd(PortChoice{.devicePath = device.portName()}, stdout, log.file(),
                         device.port());
    const int status = runUpdate(frontEnd, {.hexPath = hexPath}, {.log = log});
    if (status != kExitDone) {
        return status;
    }
    QFile image("temp.bin");
    const QByteArray flash = device.flash();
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
    if (opened.ended) {
        return *opened.ended;
    }
    const bool window = hasDisplay() && !inTerminal;
    std::unique_ptr<QCoreApplication> app;
    if (window) {
        app = std::make_unique<QApplication>(argc, argv);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    const std::string hexPath = opened.words.empty() ? samplePath() : opened.words.front();
#ifdef _WIN32
    InProgramDevice device;
#else
    Simulator device;
#endif
    if (device.portName().empty()) {
        log.print(stderr, "kelvarin: the simulated device did not start\n");
        return kExitFailed;
    }
    return window ? demoInWindow(hexPath, device, log) : demoInTerminal(hexPath, device, log);
}

}  // namespace kelvarin
