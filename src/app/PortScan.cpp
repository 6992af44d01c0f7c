/*
 * Finds devices by greeting the USB serial ports, repeating whole passes over a freshly obtained
 * list while the greeting window allows.
 */
#include "app/PortScan.h"

#include "core/BootLoader.h"

namespace kelvarin {

PortScanResult PortScan::scanOnce(const PortLister& listPorts) {
    PortScanResult result;
    for (const SystemPort& port : listPorts()) {
        if (!isUsbPort(port)) {
            continue;
        }
        result.tried.push_back(port.path);
        if (std::optional<std::string> version = connection_.probe(port.path)) {
            result.answering.push_back({port.path, std::move(*version)});
        }
    }
    return result;
}

PortScanResult PortScan::scanUsbPorts(const PortLister& listPorts, size_t wanted) {
    // Each pass replaces the result, so what is returned describes the last pass alone: a device
    // that answered only in an earlier one is not in it.
    PortScanResult result;
    connection_.retryWithinGreetingWindow([&] {
        result = scanOnce(listPorts);
        return result.answering.size() >= wanted;
    });
    return result;
}

void sendGreeting(SerialControl& port) {
    port.write(wire::kQueryRequest);
}

bool answersGreeting(std::string_view received) {
    return greetingAnswer(received).has_value();
}

}  // namespace kelvarin
