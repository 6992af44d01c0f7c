#include "app/PortScan.h"

namespace kelvarin {

PortScanResult PortScan::scanOnce(const PortScanSeams& seams) {
    PortScanResult result;
    for (const SystemPort& port : seams.listPorts()) {
        if (!isUsbPort(port)) {
            continue;
        }
        result.tried.push_back(port.path);
        seams.usePath(port.path);
        if (std::optional<std::string> version = connection_.probe()) {
            result.answering.push_back({port.path, std::move(*version)});
        }
    }
    return result;
}

PortScanResult PortScan::scanUsbPorts(const PortScanSeams& seams) {
    PortScanResult result;
    connection_.retryWithinGreetingWindow([&] {
        result = scanOnce(seams);
        return !result.answering.empty();
    });
    return result;
}

}  // namespace kelvarin
