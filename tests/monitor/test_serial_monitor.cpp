/*
 * Drives the serial monitor through the core's click, key and timer handlers, with a scripted
 * serial port and a window whose state can be read back. A test that needs a running monitor calls
 * startWithDevice() first, then makes bytes arrive or the port vanish, and ticks Timer1 by calling
 * its handler directly. The outcome is read from the log, the visible buttons, the timer and the
 * port.
 */
#include <gtest/gtest.h>

#include "CoreFixture.h"
#include "PlatformNames.h"

namespace kelvarin::testing {
namespace {

class SerialMonitorTest : public CoreFixture {
  protected:
    void SetUp() override { core.load(); }
    // Turns the monitor on with a device that answers the handshake. Afterwards the write hook is
    // removed and the record of written bytes emptied, so a test sees only what was sent once the
    // monitor was running.
    void startWithDevice() {
        deviceAnswers("k1.07");
        core.clickSerMonitor();
        serial.onWrite = nullptr;
        serial.written.clear();
    }
    std::string logText() const { return window.Rich.text(); }
};

TEST_F(SerialMonitorTest, StartsWithADeviceThatAnswers) {
    startWithDevice();
    EXPECT_TRUE(core.status().monitorRunning);
    EXPECT_EQ(lines().back(), "START serial monitor mode");
    // Index 3 follows the initialize, trying and response lines; the version is the answer k1.07
    // without its leading k.
    EXPECT_EQ(lines()[3], "OK!! - firmware version is 1.07");
    EXPECT_FALSE(window.firmware.isVisible());
    EXPECT_FALSE(window.query.isVisible());
    EXPECT_TRUE(window.SerMonitor.isVisible());
    EXPECT_EQ(window.Timer1.interval(), 2);
    EXPECT_TRUE(window.Timer1.isEnabled());
    EXPECT_TRUE(serial.isOpen());
}

TEST_F(SerialMonitorTest, SilentDeviceLeavesTheMonitorOffAndThePortClosed) {
    deviceAnswers("");
    core.clickSerMonitor();
    EXPECT_FALSE(core.status().monitorRunning);
    EXPECT_FALSE(serial.isOpen());
    EXPECT_EQ(lines().back(), "SERIAL CHANNEL CLOSED");
    EXPECT_EQ(logText().find("START serial monitor mode"), std::string::npos);
    EXPECT_TRUE(window.firmware.isVisible());
    EXPECT_TRUE(window.query.isVisible());
    EXPECT_FALSE(window.Timer1.isEnabled());
}

TEST_F(SerialMonitorTest, PortThatCannotOpenLogsOnlyTheClosingLine) {
    serial.failOpen = PlatformError{2, "no such port"};
    core.clickSerMonitor();
    EXPECT_EQ(window.messageBox.shown.size(), 1u);
    // The open error goes to the message box, and the exact match shows that no handshake line is
    // logged after a failed open.
    EXPECT_EQ(lines(), (std::vector<std::string>{"COM port initialize", "SERIAL CHANNEL CLOSED"}));
    EXPECT_FALSE(core.status().monitorRunning);
}

TEST_F(SerialMonitorTest, FortyWaitingBytesShowOverThreeTicks) {
    startWithDevice();
    const std::string before = logText();
    serial.arrive("0123456789abcdefghijklmnopqrstuvwxyzABCD");
    // One tick shows at most 16 bytes, so 40 bytes come out as 16, 16 and 8.
    const std::vector<std::string> shown = {"0123456789abcdef", "ghijklmnopqrstuv", "wxyzABCD"};
    std::string expected = before;
    for (const std::string& piece : shown) {
        core.tickTimer1();
        expected += piece;
        EXPECT_EQ(logText(), expected);
        // The caret must follow the appended text to its end after each tick.
        EXPECT_EQ(window.Rich.selStart, static_cast<int32_t>(expected.size()));
    }
}

TEST_F(SerialMonitorTest, StopLogsWhatIsStillPendingThenCloses) {
    startWithDevice();
    serial.arrive("late");
    core.clickSerMonitor();
    const std::vector<std::string> log = lines();
    ASSERT_GE(log.size(), 4u);
    // Bytes that no tick has shown are logged as hex, two digits each: "late" is 6C 61 74 65. The
    // END line comes after the port is closed.
    EXPECT_EQ(std::vector<std::string>(log.end() - 4, log.end()),
              (std::vector<std::string>{"4 bytes flushed: ", "6C617465", "SERIAL CHANNEL CLOSED",
                                        "END serial monitor mode"}));
    EXPECT_FALSE(core.status().monitorRunning);
    EXPECT_TRUE(window.firmware.isVisible());
    EXPECT_TRUE(window.query.isVisible());
    EXPECT_FALSE(window.Timer1.isEnabled());
}

TEST_F(SerialMonitorTest, TypedKeysGoToTheDeviceOnlyWhileOn) {
    core.keyPressRich('x');
    EXPECT_EQ(serial.written, "");
    startWithDevice();
    core.keyPressRich(13);
    // 0xE9 fits in one byte and is sent as it is, while 0x20AC below does not fit and adds
    // nothing.
    core.keyPressRich(0xE9);
    core.keyPressRich(0x20AC);  // no one-byte form
    EXPECT_EQ(serial.written, "\r\xE9");
}

TEST_F(SerialMonitorTest, LostPortStopsTheMonitorWithOneLineSayingSo) {
    startWithDevice();
    serial.unplug("/dev/ttyUSB0: device disconnected");
    core.tickTimer1();
    EXPECT_FALSE(core.status().monitorRunning);
    // Matching the three lines as one string also proves their order and that nothing is logged
    // between them.
    EXPECT_NE(logText().find("the port was lost (/dev/ttyUSB0: device disconnected)\r\n"
                             "SERIAL CHANNEL CLOSED\r\nEND serial monitor mode\r\n"),
              std::string::npos);
    EXPECT_TRUE(window.firmware.isVisible());
}

TEST_F(SerialMonitorTest, ChoosingAnotherPortDoesNotMoveARunningMonitor) {
    core.clickComm(1);
    startWithDevice();
    core.clickComm(2);
    EXPECT_EQ(serial.openedDevice, testing::comDevice(1));
    EXPECT_TRUE(serial.isOpen());
    // The same button stops the running monitor; the next start is what picks up port 2.
    core.clickSerMonitor();
    startWithDevice();
    EXPECT_EQ(serial.openedDevice, testing::comDevice(2));
}

TEST_F(SerialMonitorTest, QueryAndMonitorWaitWhileAnUpdateRuns) {
    startAnUpdate();
    // Counted after the update has started, so only an open made by the refused calls would change
    // it.
    const int opens = serial.opens;
    core.clickSerMonitor();
    core.clickQuery();
    core.startMonitor();
    core.queryFirmware();
    const std::string monitorRefused =
        "an update is running: serial monitor is not available until it ends";
    const std::string queryRefused =
        "an update is running: query firmware is not available until it ends";
    // Both the click handlers and the direct calls are refused, one line per call in call order.
    EXPECT_EQ(lines(), (std::vector<std::string>{monitorRefused, queryRefused, monitorRefused,
                                                 queryRefused}));
    EXPECT_EQ(serial.opens, opens);
    EXPECT_EQ(serial.written, "");
}

}  // namespace
}  // namespace kelvarin::testing
