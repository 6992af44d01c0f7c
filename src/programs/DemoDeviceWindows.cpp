#include "programs/DemoDevice.h"
#include "programs/SimulatedPort.h"

namespace kelvarin {

namespace {

// Windows has no pseudo-terminals: the simulated device runs inside the program, behind the
// port interface.
class InProgramDevice : public DemoDevice {
  public:
    std::string portName() const override { return "simulated"; }
    SerialControl* port() override { return &port_; }
    QByteArray flash() const override {
        const std::string& bytes = port_.device().flash();
        return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
    }

  private:
    SimulatedPort port_;
};

}  // namespace

std::unique_ptr<DemoDevice> startDemoDevice() {
    return std::make_unique<InProgramDevice>();
}

}  // namespace kelvarin
