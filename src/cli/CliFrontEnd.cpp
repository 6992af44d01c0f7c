#include "cli/CliFrontEnd.h"

namespace kelvarin {

CliFrontEnd::CliFrontEnd(const std::optional<PortChoice>& port, std::string fileToOpen,
                         std::FILE* logStream, LogFile* logFile)
    : window_(std::move(fileToOpen), logStream),
      log_(window_.Rich, logFile),
      controller_(serial_, withLogView(window_.parts(), log_), settings_) {
    window_.messageBox.recordTo(logFile);
    QObject::connect(&serial_, &QtSerialControl::bytesArrived, &window_.Timer1, &QtTimer::tickSoon);
    QObject::connect(&window_.Timer1, &QtTimer::tick, [this] { controller_.tickTimer1(); });
    controller_.load();
    if (port) {
        controller_.usePortForThisRun(*port);
    }
    if (port && !port->devicePath.empty()) {
        serial_.setDeviceOverride(port->devicePath);
    }
}

}  // namespace kelvarin
