#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/SystemPorts.h"

namespace kelvarin {

// The serial ports the system lists, in name order (ttyS2 before ttyS10).
std::vector<SystemPort> listSystemPorts();

// The latency timer of the driver behind `device`, in milliseconds, where the driver has one.
std::optional<int> latencyTimerOf(
    const std::string& device,
    const std::filesystem::path& usbSerialFolder = "/sys/bus/usb-serial/devices");

// The link in `folder` that leads to `device`, the first by name; "" when none does.
std::string linkToDevice(const std::string& device,
                         const std::filesystem::path& folder = "/dev/serial/by-id");

}  // namespace kelvarin
