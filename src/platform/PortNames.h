#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/SettingsStore.h"

namespace kelvarin {

inline constexpr const char* kPortNamesSection = "PortNames";

// The device behind COMn: on Windows the name itself; elsewhere the
// [PortNames] COMn entry, else /dev/ttyS{n-1}.
std::string portDevice(int16_t portNumber, const SettingsStore& settings);

// Whether the system names its serial ports COMn, as Windows does: there a COM pattern is
// matched against the system's list of ports, which are no files.
bool portsAreComNames();

// A --port value: 1-5 or COMn give a port number; a path names a device; "auto" (taken
// by the command line) asks for the USB serial port whose device answers. Braced defaults:
// a designated initializer may leave out any member without a warning.
struct PortChoice {
    std::optional<int16_t> number{};
    std::string devicePath{};
    bool automatic = false;
};
std::optional<PortChoice> parsePortArgument(const std::string& text);

}  // namespace kelvarin
