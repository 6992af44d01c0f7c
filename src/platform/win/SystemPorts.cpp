#include "platform/SystemPorts.h"

namespace kelvarin {

// FTDI's driver keeps it in the port's settings, out of a program's reach.
std::string latencyTimerAdvice(const SystemPort& port) {
    constexpr uint16_t kFtdiVendor = 0x0403;
    if (port.vendorId != kFtdiVendor) {
        return {};
    }
    return "set in the driver: Device Manager, the port's Properties, Port Settings, Advanced; "
           "1 ms is fastest (16 ms by default)";
}

}  // namespace kelvarin
