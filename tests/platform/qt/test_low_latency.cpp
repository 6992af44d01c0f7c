// Opening a port asks its driver for low latency; a driver that refuses
// changes nothing the user sees.
#ifdef __linux__
#include <gtest/gtest.h>
#include <linux/serial.h>
#include <unistd.h>

#include "CoreFixture.h"
#include "SimProcess.h"
#include "platform/qt/QtSerialControl.h"

namespace kelvarin::testing {
namespace {

// How the driver answers, and the flags the request should write back.
struct Case {
    const char* name;
    int flags;
    bool refusesRead;
    bool refusesWrite;
    std::vector<int> expectedWrites;
};

void PrintTo(const Case& driver, std::ostream* out) {
    *out << driver.name;
}

class LowLatencyTest : public ::testing::TestWithParam<Case> {};

TEST_P(LowLatencyTest, AskedForOnOpeningAndARefusalIsHarmless) {
    const Case& driver = GetParam();
    int reads = 0;
    std::vector<int> written;
    bool onAnOpenTty = true;
    LowLatencyRequest request;
    request.readSettings = [&](int descriptor, serial_struct& settings) {
        ++reads;
        onAnOpenTty = onAnOpenTty && ::isatty(descriptor) == 1;
        settings.flags = driver.flags;
        return !driver.refusesRead;
    };
    request.writeSettings = [&](int descriptor, const serial_struct& settings) {
        onAnOpenTty = onAnOpenTty && ::isatty(descriptor) == 1;
        written.push_back(settings.flags);
        return !driver.refusesWrite;
    };
    MemorySettings settings;
    QtSerialControl serial;
    serial.setLowLatencyRequest(request);
    FakeWindow window;
    Controller core{serial, window.parts(), settings};
    SimProcess device(KELVARIN_BINARY, {"simulate", "--version", "2.05"});
    core.usePortForThisRun(PortChoice{.devicePath = device.ptyPath()});

    core.queryFirmware();

    EXPECT_EQ(reads, 1);
    EXPECT_EQ(written, driver.expectedWrites);
    EXPECT_TRUE(onAnOpenTty);
    EXPECT_FALSE(core.status().lastConnectionFailed);
    EXPECT_EQ(
        window.Rich.lines(),
        (std::vector<std::string>{"COM port initialize", "TRYING communication", "response: k2.05",
                                  "OK!! - firmware version is 2.05", "SERIAL CHANNEL CLOSED"}));
    EXPECT_TRUE(window.messageBox.shown.empty());
}

constexpr int kOther = ASYNC_SKIP_TEST;
constexpr int kAsked = ASYNC_SKIP_TEST | ASYNC_LOW_LATENCY;

INSTANTIATE_TEST_SUITE_P(
    Drivers, LowLatencyTest,
    ::testing::Values(Case{"SetsTheFlagAndKeepsTheOthers", kOther, false, false, {kAsked}},
                      Case{"AlreadySet", kAsked, false, false, {}},
                      Case{"ReadRefused", kOther, true, false, {}},
                      Case{"WriteRefused", kOther, false, true, {kAsked}}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
}  // namespace kelvarin::testing
#endif
