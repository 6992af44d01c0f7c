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
#include "cli/CommandFiles.h"
#include "cli/FlashCommand.h"
#include "cli/Options.h"
#include "core/AppIdentity.h"
#include "report/CommandLog.h"
#include "report/ExitStatus.h"
#include "window/WindowFrontEnd.h"

namespace kelvarin {

namespace {

constexpr int kSimulatorStartMs = 5000;
constexpr const char* kSampleName = "sinegen.hex";

bool hasDisplay() {
    return std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr;
}

// Installed beside the program's share folder, or in the source tree.
std::string samplePath() {
    const QString installed =
        QCoreApplication::applicationDirPath() + "/../share/kelvarin/samples/" + kSampleName;
    if (QFile::exists(installed)) {
        return QDir::cleanPath(installed).toStdString();
    }
    return std::string(KELVARIN_SAMPLES_DIR) + "/" + kSampleName;
}

// `kelvarin simulate` as a child process, paced like a real line.
class Simulator {
  public:
    explicit Simulator(const QString& dumpPath) {
        process_.setProgram(QCoreApplication::applicationFilePath());
        process_.setArguments({"simulate", "--baud-pace", "--dump", dumpPath});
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
    ~Simulator() {
        process_.terminate();
        if (!process_.waitForFinished(kSimulatorStartMs)) {
            process_.kill();
            process_.waitForFinished();
        }
    }
    const std::string& pty() const {
        return pty_;
    }

  private:
    QProcess process_;
    std::string pty_;
};

int demoInWindow(const std::string& hexPath, const Simulator& device, CommandLog& log) {
    WindowFrontEnd frontEnd;
    if (LogFile* file = log.file()) {
        frontEnd.recordLogTo(*file);
    }
    frontEnd.window().setWindowTitle(QString::fromLatin1(kAppTitle) + " - demo on " +
                                     QString::fromStdString(device.pty()));
    frontEnd.start();
    frontEnd.controller().usePortForThisRun(PortChoice{.devicePath = device.pty()});
    QTimer::singleShot(0, [&frontEnd, hexPath] { frontEnd.updateFrom(hexPath); });
    return QApplication::exec();
}

int demoInTerminal(const std::string& hexPath, const QString& dumpPath, const Simulator& device,
                   CommandLog& log) {
    log.print(stdout, "demo: simulated device on " + device.pty() + "\n");
    CliFrontEnd frontEnd(PortChoice{.devicePath = device.pty()}, stdout, log.file());
    const int status = runUpdate(frontEnd, {.hexPath = hexPath}, {.log = log});
    if (status != kExitDone) {
        return status;
    }
    QFile dump(dumpPath), image("temp.bin");
    for (int wait = 0; wait < 100 && !dump.exists(); ++wait) {
        QThread::msleep(10);
    }
    const bool same = dump.open(QIODevice::ReadOnly) && image.open(QIODevice::ReadOnly) &&
                      dump.readAll() == image.readAll();
    log.print(stdout, same ? "demo: the device's flash equals the image byte for byte\n"
                           : "demo: the device's flash differs from the image\n");
    return same ? kExitDone : kExitFailed;
}

}  // namespace

int runDemo(int argc, char** argv) {
    CommandLog log;
    const Option options[] = {logOption(log)};
    const CommandSyntax syntax{
        .command = "demo",
        .options = options,
        .words = {0, 1, "at most one HEX file"},
        .usage = "[FILE.hex]",
        .summary =
            "Update a simulated device, paced like a 115200 baud line, with the bundled "
            "sample firmware or FILE.hex: in the window when there is a display, else in "
            "the terminal, which then compares the device's flash with the image.",
        .exitStatus =
            "0 done (in the terminal, the flash equals the image); 1 otherwise; 2 usage "
            "error; 3 the HEX file was refused"};
    const ParsedCommand parsed = parseCommand(syntax, commandArguments(argc, argv));
    if (const auto ended = endAfterParsing(syntax, parsed)) {
        return *ended;
    }
    if (!log.open()) {
        return kExitFailed;
    }
    const bool window = hasDisplay();
    std::unique_ptr<QCoreApplication> app;
    if (window) {
        app = std::make_unique<QApplication>(argc, argv);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    const std::string hexPath = parsed.words.empty() ? samplePath() : parsed.words.front();
    QTemporaryDir scratch;
    const QString dumpPath = scratch.filePath("device-flash.bin");
    const Simulator device(dumpPath);
    if (device.pty().empty()) {
        log.print(stderr, "kelvarin: the simulated device did not start\n");
        return kExitFailed;
    }
    return window ? demoInWindow(hexPath, device, log)
                  : demoInTerminal(hexPath, dumpPath, device, log);
}

}  // namespace kelvarin
