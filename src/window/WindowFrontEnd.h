#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "app/Controller.h"
#include "core/LogFile.h"
#include "platform/qt/QtPortList.h"
#include "platform/qt/QtSettingsStore.h"
#include "platform/qt/SystemSerialControl.h"
#include "window/FrmMain.h"

namespace kelvarin {

// The window face: frmMain wired to the controller. A QApplication must exist.
class WindowFrontEnd : public TransferObserver {
  public:
    // The core talks through `otherPort` when given (the demo's device inside the program),
    // else through the system's serial port.
    explicit WindowFrontEnd(SerialControl* otherPort = nullptr);

    // Start-up, with the log file the settings name ([Log] File), then the window is shown.
    void start();
    // Records the log in `file` instead of the one the settings name; before start().
    void recordLogTo(LogFile& file);

    FrmMain& window() { return window_; }
    // The log view as the core appends to it: shown in the window, and kept in the log file.
    LogView& logView() { return log_; }
    Controller& controller() { return controller_; }
    SystemSerialControl& serial() { return serial_; }

    // Where the "Communication" menu finds the ports it lists each time it opens.
    using PortLister = std::function<std::vector<SystemPort>()>;
    void setPortLister(PortLister lister) { listPorts_ = std::move(lister); }

    // "new firmware" from a named file (the demo's), its question asked with the window's box,
    // and the status line when it started no transfer.
    void updateFrom(const std::string& hexPath);

    void transferStarted(const TransferReport& report) override;
    void transferProgress(const TransferReport& report) override;
    void transferEnded(const TransferReport& report) override;

  private:
    void connectEvents();
    // "new firmware" from the file dialog, and the status line when it started no transfer.
    void clickFirmware();
    void openLogFileOfTheSettings();

    QtSettingsStore settings_;
    SystemSerialControl serial_;
    FrmMain window_;
    LogFile logFile_;
    bool logFileGiven_ = false;
    RecordingLogView log_{*window_.Rich, &logFile_};
    Controller controller_;
    PortLister listPorts_ = listSystemPorts;
};

// Runs the window until the program ends; returns the exit status.
int runWindow(int argc, char** argv);

}  // namespace kelvarin
