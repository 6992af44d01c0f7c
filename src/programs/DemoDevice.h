#pragma once

#include <QByteArray>
#include <memory>
#include <string>

#include "platform/SerialControl.h"

namespace kelvarin {

// Where the demo's device lives, and what its flash holds once the update has ended.
class DemoDevice {
  public:
    virtual ~DemoDevice() = default;
    // The port the demo opens; empty when the device did not start.
    virtual std::string portName() const = 0;
    // The port to talk through instead of the system's, when the device is inside the program.
    virtual SerialControl* port() { return nullptr; }
    virtual QByteArray flash() const = 0;
};

// The simulated device, paced like a 115200 baud line: `kelvarin simulate` on a
// pseudo-terminal, or inside the program where there are none (Windows).
std::unique_ptr<DemoDevice> startDemoDevice();

}  // namespace kelvarin
