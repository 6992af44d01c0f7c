#include "app/Controller.h"

namespace kelvarin {

Controller::Controller(SerialControl& serial, WindowParts window, SettingsStore& settings)
    : session_(serial, window, settings), ports_(session_), shell_(session_, ports_) {}

}  // namespace kelvarin
