#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/SystemPorts.h"

namespace kelvarin {

// The serial ports the system lists, in name order (ttyS2 before ttyS10).
std::vector<SystemPort> listSystemPorts();

// The link in `folder` that leads to `device`, the first by name; "" when none does.
std::string linkToDevice(const std::string& device,
                         const std::filesystem::path& folder = "/dev/serial/by-id");

}  // namespace kelvarin
