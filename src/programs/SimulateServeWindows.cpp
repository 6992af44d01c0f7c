#include "programs/SimulateServe.h"
#include "report/ExitStatus.h"

namespace kelvarin {

// The simulated device serves a pseudo-terminal, which Windows does not have; the demo runs
// it inside the program instead.
int serveSimulatedDevice(sim::RunnerOptions, CommandLog&,
                         const std::function<void(const std::string&)>& report) {
    report(
        "needs a pseudo-terminal, which Windows does not have: run it on Linux and reach it "
        "through a COM port, or try `kelvarin demo`, which runs the simulated device inside "
        "the program");
    return kExitFailed;
}

}  // namespace kelvarin
