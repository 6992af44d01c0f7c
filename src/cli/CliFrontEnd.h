#pragma once

#include <optional>
#include <string>

#include "app/Controller.h"
#include "cli/ConsoleWindow.h"
#include "core/LogFile.h"
#include "platform/PortNames.h"
#include "platform/qt/QtSerialControl.h"
#include "platform/qt/QtSettingsStore.h"

namespace kelvarin {

// The core with console window parts, for one command-line job. A
// QCoreApplication must exist.
class CliFrontEnd {
  public:
    // Runs start-up, then applies the --port choice, if any (not stored). The log goes to
    // `logStream`, and to `logFile` too when there is one.
    CliFrontEnd(const std::optional<PortChoice>& port, std::string fileToOpen = {},
                std::FILE* logStream = stdout, LogFile* logFile = nullptr);

    Controller& core() { return controller_; }
    QtSerialControl& serial() { return serial_; }
    ConsoleWindow& window() { return window_; }

  private:
    QtSettingsStore settings_{QtSettingsStore::Access::ReadOnly};
    QtSerialControl serial_{settings_};
    ConsoleWindow window_;
    RecordingLogView log_;
    Controller controller_;
};

}  // namespace kelvarin
