/*
 * Translates between the program's terms and Win32's: port names and line settings on the way to
 * an opening, error numbers and texts on the way back. The functions keep no state and call
 * nothing of Windows, which is why the system's text for an error is handed in.
 */
#include "platform/win/WinPortRules.h"

#include <algorithm>

namespace kelvarin {

std::string win32PortPath(std::string_view name) {
    // Tested before the colon is cut, so a full path stays as it is even if it ends in one.
    if (name.starts_with("\\\\")) {
        return std::string(name);
    }
    // "COM5:" is the old DOS spelling; the device namespace does not know the colon.
    if (name.ends_with(':')) {
        // "COM5:" becomes "COM5" and then "\\.\COM5".
        name.remove_suffix(1);
    }
    return "\\\\.\\" + std::string(name);
}

namespace {
uint8_t win32Parity(Parity parity) {
    switch (parity) {
        case Parity::Odd:
            return win32::kOddParity;
        case Parity::Even:
            return win32::kEvenParity;
        case Parity::Mark:
            return win32::kMarkParity;
        case Parity::Space:
            return win32::kSpaceParity;
        // Leaves the switch to share the return below with values outside the enum.
        case Parity::None:
            break;
    }
    return win32::kNoParity;
}
}  // namespace

CommLine commLineFor(const LineSettings& line) {
    // A negative baud becomes 0; cast as it is, -1 would ask for 4294967295. Any count of stop
    // bits other than 2 gives one.
    return CommLine{
        .baud = static_cast<uint32_t>(std::max(line.baud, 0)),
        .byteSize = static_cast<uint8_t>(line.dataBits),
        .parity = win32Parity(line.parity),
        .stopBits = line.stopBits == 2 ? win32::kTwoStopBits : win32::kOneStopBit,
        .checkParity = line.parity != Parity::None,
    };
}

PlatformError openFailure(const std::string& name, unsigned long error,
                          const std::string& systemText) {
    switch (error) {
        case win32::kErrorAccessDenied:
        // A port in use may show as either error, so both carry the number of a refusal.
        case win32::kErrorSharingViolation:
            return PlatformError{kOpenAccessRefused,
                                 name + ": Access denied (another program may hold the port)"};
        case win32::kErrorFileNotFound:
        case win32::kErrorPathNotFound:
            return PlatformError{kOpenNoSuchPort, name + ": no such port"};
        default:
            return PlatformError{static_cast<int>(error), name + ": " + systemText};
    }
}

namespace {
// The errors of a call on an open port that say the device itself is gone (unplugged, removed,
// hung up), not that one call went wrong.
bool deviceIsGone(unsigned long error) {
    // Access denied counts as a loss here, though openFailure() takes it for a port in use: this
    // port was already open.
    constexpr unsigned long kGone[] = {
        win32::kErrorAccessDenied,       win32::kErrorBadCommand,    win32::kErrorOperationAborted,
        win32::kErrorInvalidHandle,      win32::kErrorDeviceRemoved, win32::kErrorNotReady,
        win32::kErrorGenFailure,         win32::kErrorFileNotFound,  win32::kErrorBrokenPipe,
        win32::kErrorDeviceNotConnected,
    };
    return std::find(std::begin(kGone), std::end(kGone), error) != std::end(kGone);
}
}  // namespace

std::string lossDescription(const std::string& name, unsigned long error, std::string_view call,
                            const std::string& systemText) {
    // The call and the system's text are left out here, since the number already tells the cause.
    if (deviceIsGone(error)) {
        return name + ": the device went away";
    }
    return name + ": " + std::string(call) + ": " + systemText;
}

}  // namespace kelvarin
