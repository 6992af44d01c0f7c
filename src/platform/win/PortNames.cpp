/*
 * Names a port by its number alone, 5 giving "COM5", without using the settings.
 */
#include "platform/PortNames.h"

namespace kelvarin {

std::string portDevice(int16_t portNumber, const SettingsStore&) {
    return "COM" + std::to_string(portNumber);
}

bool portsAreComNames() {
    return true;
}

}  // namespace kelvarin
