#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/SystemPorts.h"

namespace kelvarin {

// `kelvarin ports [--json]`: the serial ports the system has.
int runPorts(int argc, char** argv);

// One block a port, blocks apart by an empty line; "no serial ports found" when there are none.
// What the system says of a port is shown as the monitor shows device text, on one line.
std::string portsForPeople(std::span<const SystemPort> ports);

// A JSON array with one port object a line.
std::string portsAsJson(std::span<const SystemPort> ports);

}  // namespace kelvarin
