#pragma once

#include <string>

#include "platform/SystemPorts.h"

namespace kelvarin {

// What the system lists of the port `path` names (through a link too); only the path when it
// lists none. A board's record names its adapter by it.
SystemPort describePort(const std::string& path);

}  // namespace kelvarin
