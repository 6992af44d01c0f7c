#pragma once

#include <memory>

#include "app/Controller.h"
#include "platform/qt/FrmMain.h"
#include "platform/qt/QtSerialControl.h"
#include "platform/qt/QtSettingsStore.h"

namespace kelvarin {

// The window face: frmMain wired to the controller. A QApplication must exist.
class WindowFrontEnd : public TransferObserver {
  public:
    WindowFrontEnd();

    // Start-up, then the window is shown.
    void start();

    FrmMain& window() { return window_; }
    Controller& controller() { return controller_; }
    QtSerialControl& serial() { return serial_; }

    void transferStarted(const TransferReport& report) override;
    void transferProgress(const TransferReport& report) override;
    void transferEnded(const TransferReport& report) override;

  private:
    void connectEvents();

    QtSettingsStore settings_;
    QtSerialControl serial_{settings_};
    FrmMain window_;
    Controller controller_;
};

// Runs the window until the program ends; returns the exit status.
int runWindow(int argc, char** argv);

}  // namespace kelvarin
