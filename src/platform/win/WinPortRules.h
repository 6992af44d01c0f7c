#pragma once

// The Win32 serial port's rules that need no Win32: device paths, line numbers and the texts of
// failures. Built on every platform, so that they are tested everywhere.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Error.h"
#include "platform/SerialControl.h"

namespace kelvarin {

// Win32's own numbers, stable across versions; the Win32 port checks them against <windows.h>.
namespace win32 {
inline constexpr unsigned long kErrorFileNotFound = 2;
inline constexpr unsigned long kErrorPathNotFound = 3;
inline constexpr unsigned long kErrorAccessDenied = 5;
inline constexpr unsigned long kErrorInvalidHandle = 6;
inline constexpr unsigned long kErrorNotReady = 21;
inline constexpr unsigned long kErrorBadCommand = 22;
inline constexpr unsigned long kErrorGenFailure = 31;
inline constexpr unsigned long kErrorSharingViolation = 32;
inline constexpr unsigned long kErrorBrokenPipe = 109;
inline constexpr unsigned long kErrorOperationAborted = 995;
inline constexpr unsigned long kErrorDeviceNotConnected = 1167;
inline constexpr unsigned long kErrorDeviceRemoved = 1617;

inline constexpr uint8_t kNoParity = 0;
inline constexpr uint8_t kOddParity = 1;
inline constexpr uint8_t kEvenParity = 2;
inline constexpr uint8_t kMarkParity = 3;
inline constexpr uint8_t kSpaceParity = 4;
inline constexpr uint8_t kOneStopBit = 0;
inline constexpr uint8_t kTwoStopBits = 2;
}  // namespace win32

// The number an opening's failure carries when the port does not exist, as on Linux. Win32's
// own number for it (ERROR_FILE_NOT_FOUND) is kOpenAccessRefused's value, and would read as a
// refusal.
inline constexpr int kOpenNoSuchPort = 1;

// The path CreateFile opens for a port name, in UTF-8: "COM5" -> "\\.\COM5". The device
// namespace is always used, since only COM1-COM9 are found without it; a name that already
// starts with "\\" is a path and is kept.
std::string win32PortPath(std::string_view name);

// A DCB's line fields for `line`, in Win32's numbers.
struct CommLine {
    uint32_t baud = 0;
    uint8_t byteSize = 0;
    uint8_t parity = 0;
    uint8_t stopBits = 0;
    bool checkParity = false;

    bool operator==(const CommLine&) const = default;
};
CommLine commLineFor(const LineSettings& line);

// Why `name` could not be opened, from CreateFile's error and the system's text for it.
PlatformError openFailure(const std::string& name, unsigned long error,
                          const std::string& systemText);

// Why an open port was lost: "<name>: the device went away", or the failing call and the
// system's text when the error does not say the device is gone.
std::string lossDescription(const std::string& name, unsigned long error, std::string_view call,
                            const std::string& systemText);

}  // namespace kelvarin
