#include "app/Controller.h"

namespace kelvarin {

Controller::Controller(SerialControl& serial, WindowParts window, SettingsStore& settings)
    : session_(serial, window, settings),
      ports_(session_),
      shell_(session_, ports_),
      io_(session_),
      connection_(session_, io_) {}

}  // namespace kelvarin
