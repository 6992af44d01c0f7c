/*
 * Turns a port number into a device path, with a settings entry taking precedence over the
 * default.
 */
#include "platform/PortNames.h"

namespace kelvarin {

std::string portDevice(int16_t portNumber, const SettingsStore& settings) {
    const std::string name = "COM" + std::to_string(portNumber);
    const std::string mapped = settings.read(kSettingsApp, kPortNamesSection, name);
    if (!mapped.empty()) {
        return mapped;
    }
    // COM numbers start at 1 and ttyS numbers at 0: port 3 becomes /dev/ttyS2.
    return "/dev/ttyS" + std::to_string(portNumber - 1);
}

bool portsAreComNames() {
    return false;
}

}  // namespace kelvarin
