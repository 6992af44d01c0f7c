/*
 * Joins the Qt window to the controller and runs both until the program ends. Clicks, menu
 * choices, typed characters and timer ticks become controller calls, and transfer reports come
 * back as text in the status line. A firmware attempt that starts no transfer has its outcome read
 * from the controller's status after the call instead. start() opens the log file, then loads the
 * controller, then shows the window, so recordLogTo() has to come before it.
 */
#include "window/WindowFrontEnd.h"

#include <QApplication>
#include <QMenu>
#include <QTimer>

namespace kelvarin {

namespace {
// The settings entry naming the log file; none, or empty, keeps no log file.
constexpr const char* kLogSection = "Log";
constexpr const char* kLogFileKey = "File";
}  // namespace

// controller_ takes settings_, serial_, window_ and log_ while it is constructed, so the class has
// to declare it after them.
WindowFrontEnd::WindowFrontEnd(SerialControl* otherPort)
    : controller_(otherPort != nullptr ? *otherPort : serial_, withLogView(window_.parts(), log_),
                  settings_) {
    connectEvents();
    controller_.setTransferObserver(this);
    // Told after the append that failed has ended, as any other line of the log.
    logFile_.onWriteFailure([this](const PlatformError& error) {
        // The text is copied because `error` may be gone when the event loop runs the callback.
        // With window_ as its context, Qt drops the call if the window is destroyed first.
        QTimer::singleShot(0, &window_,
                           [this, line = error.description] { controller_.reportLine(line); });
    });
}

void WindowFrontEnd::recordLogTo(LogFile& file) {
    logFileGiven_ = true;
    log_.recordTo(&file);
}

void WindowFrontEnd::openLogFileOfTheSettings() {
    const std::string path = settings_.read(kSettingsApp, kLogSection, kLogFileKey);
    if (path.empty()) {
        return;
    }
    if (const MaybeError error = logFile_.open(path)) {
        controller_.reportLine(error->description);
    }
}

void WindowFrontEnd::transferStarted(const TransferReport& report) {
    window_.statusLine->showStatus(progressStatus(report));
}

void WindowFrontEnd::transferProgress(const TransferReport& report) {
    window_.statusLine->showStatus(progressStatus(report));
}

void WindowFrontEnd::transferEnded(const TransferReport& report) {
    window_.statusLine->showStatus(transferEndStatus(report));
}

void WindowFrontEnd::clickFirmware() {
    QtFileDialog& dialog = window_.CommonDialog1();
    controller_.clickFirmware(dialog);
    // Without a value the line keeps what it shows: a started transfer's progress, or the last
    // result after a cancelled dialog.
    if (const auto status = noTransferStatus(controller_.status(), dialog.fileName())) {
        window_.statusLine->showStatus(*status);
    }
}

void WindowFrontEnd::updateFrom(const std::string& hexPath) {
    controller_.updateFirmware(
        {.hexPath = hexPath, .sendWithoutOutside = controller_.askWithQuestionBox()});
    if (const auto status = noTransferStatus(controller_.status(), hexPath)) {
        window_.statusLine->showStatus(*status);
    }
}

void WindowFrontEnd::connectEvents() {
    Controller* core = &controller_;
    QObject::connect(window_.cmdAbout, &QPushButton::clicked, [core] { core->clickAbout(); });
    QObject::connect(window_.query, &QPushButton::clicked, [core] { core->clickQuery(); });
    QObject::connect(window_.firmware, &QPushButton::clicked, [this] { clickFirmware(); });
    QObject::connect(window_.SerMonitor, &QPushButton::clicked,
                     [core] { core->clickSerMonitor(); });
    QObject::connect(window_.Rich, &QtLogView::characterTyped,
                     [core](int code) { core->keyPressRich(code); });
    QObject::connect(window_.Timer1, &QtTimer::tick, [core] { core->tickTimer1(); });
    QObject::connect(window_.cmdExit, &QPushButton::clicked, [core] { core->clickExit(); });
    for (size_t i = 0; i < window_.commActions.size(); ++i) {
        // Menu entries count from 0 and ports from 1, so entry 4 stands for port 5.
        const int portNumber = static_cast<int>(i) + 1;
        QObject::connect(window_.commActions[i], &QAction::triggered,
                         [core, portNumber] { core->clickComm(portNumber); });
    }
    // Asks whichever lister is set when the menu opens, so an adapter plugged in meanwhile can
    // show up.
    QObject::connect(window_.Comm, &QMenu::aboutToShow, [this] {
        window_.showUsbPorts(listPorts_(), controller_.status().devicePath);
    });
    QObject::connect(&window_, &FrmMain::commDeviceChosen,
                     [core](const std::string& path) { core->clickCommDevice(path); });
    tickWhenBytesArrive(serial_, *window_.Timer1);
}

// The log file opens first, so that it has every line, start-up's own included.
void WindowFrontEnd::start() {
    if (!logFileGiven_) {
        openLogFileOfTheSettings();
    }
    controller_.load();
    window_.show();
}

int runWindow(int argc, char** argv) {
    // Widgets need a living QApplication, so it is made before the front end and, as locals go in
    // reverse, destroyed after it.
    QApplication app(argc, argv);
    WindowFrontEnd frontEnd;
    frontEnd.start();
    return QApplication::exec();
}

}  // namespace kelvarin
