// Opening a port asks its driver for low latency; a driver that refuses
// changes nothing the user sees.
#ifdef __linux__
#include <gtest/gtest.h>
#include <linux/serial.h>
#include <signal.h>
#include <unistd.h>

#include "CoreFixture.h"
#include "SimProcess.h"
#include "platform/qt/QtSerialControl.h"

namespace kelvarin::testing {
namespace {

// How the driver answers, and the flags the request should write: on opening, and back when
// the port closes.
struct Case {
    const char* name;
    int flags;
    bool refusesRead;
    bool refusesWrite;
    std::vector<int> expectedWrites;
    int flagsAfter;  // what the driver holds once the port closed
};

void PrintTo(const Case& driver, std::ostream* out) {
    *out << driver.name;
}

class LowLatencyTest : public ::testing::TestWithParam<Case> {};

// The driver keeps what is written to it, as ftdi_sio does until the adapter is unplugged.
TEST_P(LowLatencyTest, AskedForOnOpeningPutBackOnClosingAndARefusalIsHarmless) {
    const Case& driver = GetParam();
    for (const std::string answer : {"--version", "--silent-after"}) {
        SCOPED_TRACE(answer == "--version" ? "the device answers" : "the device is silent");
        int current = driver.flags;
        std::vector<int> written;
        bool onAnOpenTty = true;
        LowLatencyRequest request;
        request.readSettings = [&](int descriptor, serial_struct& settings) {
            onAnOpenTty = onAnOpenTty && ::isatty(descriptor) == 1;
            settings.flags = current;
            return !driver.refusesRead;
        };
        request.writeSettings = [&](int descriptor, const serial_struct& settings) {
            onAnOpenTty = onAnOpenTty && ::isatty(descriptor) == 1;
            written.push_back(settings.flags);
            if (!driver.refusesWrite) {
                current = settings.flags;
            }
            return !driver.refusesWrite;
        };
        MemorySettings settings;
        QtSerialControl serial;
        serial.setLowLatencyRequest(request);
        FakeWindow window;
        Controller core{serial, window.parts(), settings};
        SimProcess device(KELVARIN_BINARY,
                          {"simulate", answer, answer == "--version" ? "2.05" : "0"});
        core.usePortForThisRun(PortChoice{.devicePath = device.ptyPath()});

        core.queryFirmware();

        EXPECT_EQ(written, driver.expectedWrites);
        EXPECT_EQ(current, driver.flagsAfter);
        EXPECT_TRUE(onAnOpenTty);
        EXPECT_EQ(core.status().lastConnectionFailed, answer != "--version");
        EXPECT_EQ(window.Rich.lines().back(), "SERIAL CHANNEL CLOSED");
        EXPECT_TRUE(window.messageBox.shown.empty());
    }
}

constexpr int kOther = ASYNC_SKIP_TEST;
constexpr int kAsked = ASYNC_SKIP_TEST | ASYNC_LOW_LATENCY;

INSTANTIATE_TEST_SUITE_P(
    Drivers, LowLatencyTest,
    ::testing::Values(
        Case{"SetsTheFlagKeepsTheOthersAndPutsItBack",
             kOther,
             false,
             false,
             {kAsked, kOther},
             kOther},
        Case{"AlreadySetIsLeftAsItWas", kAsked, false, false, {}, kAsked},
        Case{"ReadRefused", kOther, true, false, {}, kOther},
        Case{"WriteRefusedChangesNothingToPutBack", kOther, false, true, {kAsked}, kOther}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// A lost port's reason comes from the line, or from the call that failed on a line still there.
TEST(LostPortReason, SaysWhatHappenedToTheLine) {
    const struct {
        const char* name;
        bool exists;
        bool hungUp;
        const char* expected;
    } cases[] = {
        {"unplugged", false, true, "/dev/ttyUSB0: the device went away"},
        {"hung up", true, true, "/dev/ttyUSB0: the line hung up"},
        {"write error", true, false, "/dev/ttyUSB0: Input/output error"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describeLoss("/dev/ttyUSB0", c.exists, c.hungUp, "Input/output error"),
                  c.expected)
            << c.name;
    }
}

// On a pseudo-terminal the low-latency request is refused (ENOTTY): that refusal is no reason
// for losing the port later.
TEST(LostPortReason, ALostPseudoTerminalIsNotBlamedOnTheRefusedRequest) {
    SimProcess device(KELVARIN_BINARY, {"simulate"});
    QtSerialControl serial;
    ASSERT_FALSE(serial.open(device.ptyPath(), LineSettings{}).has_value());
    device.sendSignal(SIGKILL);
    device.waitForExit(std::chrono::seconds(10));
    for (int i = 0; i < 200 && serial.isOpen(); ++i) {
        serial.waitForBytes(2000);
        serial.read();
    }
    ASSERT_FALSE(serial.isOpen());
    ASSERT_TRUE(serial.lostReason().has_value());
    EXPECT_EQ(serial.lostReason()->description, device.ptyPath() + ": the device went away");
}

}  // namespace
}  // namespace kelvarin::testing
#endif
