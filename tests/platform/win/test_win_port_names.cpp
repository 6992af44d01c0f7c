// The Win32 port's rules that need no Win32: built and run on every platform.
#include <gtest/gtest.h>

#include "platform/win/WinPortRules.h"

namespace kelvarin::testing {
namespace {

TEST(WinPortRulesTest, PortNamesOpenInTheDeviceNamespace) {
    const struct {
        const char* name;
        const char* path;
    } cases[] = {
        {"COM5", "\\\\.\\COM5"},
        {"COM12", "\\\\.\\COM12"},  // not found without the namespace
        {"com3", "\\\\.\\com3"},
        {"COM5:", "\\\\.\\COM5"},
        {"\\\\.\\COM7", "\\\\.\\COM7"},
        {"\\\\?\\usb#vid_0403&pid_6001", "\\\\?\\usb#vid_0403&pid_6001"},
        {"Seriell\xC3\xA9", "\\\\.\\Seriell\xC3\xA9"},  // UTF-8 passes untouched
    };
    for (const auto& c : cases) {
        EXPECT_EQ(win32PortPath(c.name), c.path) << c.name;
    }
}

// Win32's numbers as its documentation gives them: NOPARITY 0, ODDPARITY 1, EVENPARITY 2,
// MARKPARITY 3, SPACEPARITY 4; ONESTOPBIT 0, TWOSTOPBITS 2. The parities are in another order
// than LineSettings's.
TEST(WinPortRulesTest, LineSettingsBecomeWin32Numbers) {
    const struct {
        LineSettings line;
        CommLine expected;
    } cases[] = {
        {{115200, Parity::None, 8, 1}, {115200, 8, 0, 0, false}},
        {{9600, Parity::Even, 7, 2}, {9600, 7, 2, 2, true}},
        {{57600, Parity::Odd, 8, 1}, {57600, 8, 1, 0, true}},
        {{19200, Parity::Mark, 5, 1}, {19200, 5, 3, 0, true}},
        {{1200, Parity::Space, 6, 2}, {1200, 6, 4, 2, true}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(commLineFor(c.line), c.expected) << describeLine(c.line);
    }
}

// A missing port must not carry Win32's number for it, which is the number of a refusal.
TEST(WinPortRulesTest, OpenFailuresNameThePortAndTellARefusalFromAMissingPort) {
    const struct {
        unsigned long error;
        int number;
        const char* description;
    } cases[] = {
        {win32::kErrorAccessDenied, kOpenAccessRefused,
         "COM5: Access denied (another program may hold the port)"},
        {win32::kErrorSharingViolation, kOpenAccessRefused,
         "COM5: Access denied (another program may hold the port)"},
        {win32::kErrorFileNotFound, kOpenNoSuchPort, "COM5: no such port"},
        {win32::kErrorPathNotFound, kOpenNoSuchPort, "COM5: no such port"},
        {31, 31, "COM5: the system's text"},
    };
    for (const auto& c : cases) {
        const PlatformError failure = openFailure("COM5", c.error, "the system's text");
        EXPECT_EQ(failure.number, c.number) << c.error;
        EXPECT_EQ(failure.description, c.description) << c.error;
    }
    EXPECT_NE(kOpenNoSuchPort, kOpenAccessRefused);
}

TEST(WinPortRulesTest, ALostPortSaysTheDeviceWentAwayOrWhichCallFailed) {
    for (const unsigned long gone :
         {win32::kErrorAccessDenied, win32::kErrorBadCommand, win32::kErrorOperationAborted,
          win32::kErrorInvalidHandle, win32::kErrorDeviceRemoved, win32::kErrorNotReady}) {
        EXPECT_EQ(lossDescription("COM7", gone, "ClearCommError", "text"),
                  "COM7: the device went away")
            << gone;
    }
    constexpr unsigned long kIoDeviceError = 1117;
    EXPECT_EQ(lossDescription("COM7", kIoDeviceError, "WriteFile", "An I/O device error"),
              "COM7: WriteFile: An I/O device error");
}

}  // namespace
}  // namespace kelvarin::testing
