#include "app/PortScan.h"

#include <algorithm>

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
    using std::chrono::milliseconds;
    const milliseconds deadline = s_.clock.now() + connection_.greetingWindow();
    GreetingObserver* observer = connection_.greetingObserver();
    for (;;) {
        PortScanResult result = scanOnce(seams);
        const milliseconds left = deadline - s_.clock.now();
        if (!result.answering.empty() || left <= milliseconds::zero()) {
            if (observer != nullptr && connection_.greetingWindow() > milliseconds::zero()) {
                observer->waitEnded();
            }
            return result;
        }
        if (observer != nullptr) {
            observer->stillWaiting(left);
        }
        s_.clock.pause(std::min(Connection::kRegreetPause, left));
    }
}

}  // namespace kelvarin
