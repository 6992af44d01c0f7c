#include "platform/SystemPorts.h"

namespace kelvarin {

// Low latency is asked for on opening.
std::string latencyTimerAdvice(const SystemPort&) {
    return {};
}

}  // namespace kelvarin
