// The Qt serial control against the simulated device over a pseudo-terminal.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <thread>

#include "CoreFixture.h"
#include "SimProcess.h"
#include "core/Hex.h"
#include "platform/qt/QtSerialControl.h"

namespace kelvarin::testing {
namespace {

class SerialLinkTest : public ::testing::Test {
  protected:
    void startDevice(std::vector<std::string> options = {}) {
        options.insert(options.begin(), "simulate");
        device = std::make_unique<SimProcess>(KELVARIN_BINARY, options);
        serial.setDeviceOverride(device->ptyPath());
    }
    std::vector<std::string> lines() const { return window.Rich.lines(); }
    AppState& state() { return core.unitsForTesting().session.state; }
    Connection& connection() { return core.unitsForTesting().connection; }

    MemorySettings settings;
    QtSerialControl serial{settings};
    FakeWindow window;
    Controller core{serial, window.parts(), settings};
    std::unique_ptr<SimProcess> device;
};

TEST_F(SerialLinkTest, QueryGetsTheVersionAndClosesThePort) {
    startDevice({"--version", "3.14"});
    core.clickQuery();
    EXPECT_EQ(state().ConnectResult, 0);
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "COM port initialize", "TRYING communication", "response: k3.14",
                           "OK!! - firmware version is 3.14", "SERIAL CHANNEL CLOSED"}));
    EXPECT_FALSE(serial.portOpen());
}

TEST_F(SerialLinkTest, EchoedQBeforeTheAnswerIsDropped) {
    startDevice({"--echo"});
    core.clickQuery();
    EXPECT_EQ(state().ConnectResult, 0);
    EXPECT_EQ(lines()[2], "response: qk1.07");
    EXPECT_EQ(lines()[3], "OK!! - firmware version is 1.07");
}

TEST_F(SerialLinkTest, SilentDeviceIsKo) {
    startDevice({"--silent-after", "0"});
    core.clickQuery();
    EXPECT_EQ(state().ConnectResult, 1);
    EXPECT_EQ(lines(), (std::vector<std::string>{"COM port initialize", "TRYING communication",
                                                 "response: ", "K.O. - communication failed...",
                                                 "SERIAL CHANNEL CLOSED"}));
}

TEST_F(SerialLinkTest, AnswerDelayedBy150MsIsStillCaught) {
    startDevice({"--answer-delay-ms", "150"});
    core.clickQuery();
    EXPECT_EQ(state().ConnectResult, 0);
}

TEST_F(SerialLinkTest, PendingBytesAreFlushedAndLoggedOnClose) {
    startDevice({"--chatter", "hello", "--chatter-period-ms", "10"});
    ASSERT_EQ(connection().TryConnect(115200), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    connection().CloseChannel();
    const std::vector<std::string> log = lines();
    ASSERT_GE(log.size(), 3u);
    const size_t count = std::stoul(log[log.size() - 3]);
    EXPECT_EQ(log[log.size() - 3], std::to_string(count) + " bytes flushed: ");
    // The chatter, in order, wherever the handshake's read happened to stop.
    std::string chatter;
    while (chatter.size() < count + 10) {
        chatter += "hello";
    }
    const std::string dump = log[log.size() - 2];
    EXPECT_EQ(dump.size(), 2 * count);
    EXPECT_NE(HexDump(chatter).find(dump), std::string::npos) << dump;
    EXPECT_EQ(log.back(), "SERIAL CHANNEL CLOSED");
}

TEST_F(SerialLinkTest, PortThatDoesNotExistIsReportedWithTheDeviceAndReason) {
    serial.setDeviceOverride("/dev/kelvarin-no-such-port");
    state().PortNumber = 4;
    EXPECT_EQ(connection().TryConnect(115200), 1);
    ASSERT_EQ(window.messageBox.shown.size(), 1u);
    const std::string& prompt = window.messageBox.shown[0].prompt;
    const std::string expectedStart =
        " - Impossibile aprire la COM4\r\n/dev/kelvarin-no-such-port: ";
    EXPECT_NE(prompt.find(expectedStart), std::string::npos) << prompt;
    EXPECT_NE(prompt.find("No such file or directory"), std::string::npos) << prompt;
    EXPECT_EQ(lines(), (std::vector<std::string>{"COM port initialize"}));
}

TEST_F(SerialLinkTest, ADeviceChosenInTheMenuIsOpenedInPlaceOfComN) {
    device = std::make_unique<SimProcess>(KELVARIN_BINARY,
                                          std::vector<std::string>{"simulate", "--version", "4.2"});
    core.clickComm(2);
    core.clickCommDevice(device->ptyPath());
    core.clickQuery();
    EXPECT_EQ(state().ConnectResult, 0);
    EXPECT_NE(window.Rich.text().find("OK!! - firmware version is 4.2\r\n"), std::string::npos);

    core.clickCommDevice("/dev/kelvarin-no-such-port");
    core.clickQuery();
    ASSERT_EQ(window.messageBox.shown.size(), 1u);
    const std::string& prompt = window.messageBox.shown[0].prompt;
    EXPECT_NE(prompt.find(" - Impossibile aprire /dev/kelvarin-no-such-port\r\n"
                          "/dev/kelvarin-no-such-port: "),
              std::string::npos)
        << prompt;
}

TEST(SerialControlDevice, TheOverrideWinsOverTheChosenDeviceWhichWinsOverComN) {
    MemorySettings settings;
    QtSerialControl serial{settings};
    serial.setCommPort(2);
    EXPECT_EQ(serial.devicePath(), "/dev/ttyS1");
    serial.setDevicePath("/dev/ttyUSB0");
    EXPECT_EQ(serial.devicePath(), "/dev/ttyUSB0");
    serial.setDeviceOverride("/dev/pts/7");
    EXPECT_EQ(serial.devicePath(), "/dev/pts/7");
    serial.setDeviceOverride("");
    serial.setDevicePath("");
    EXPECT_EQ(serial.devicePath(), "/dev/ttyS1");
}

TEST_F(SerialLinkTest, PortAlreadyOpenFailsOnceThenOpens) {
    startDevice();
    ASSERT_EQ(connection().TryConnect(115200), 0);
    EXPECT_NE(connection().TryConnect(115200), 0);
    EXPECT_FALSE(serial.portOpen());
    ASSERT_EQ(window.messageBox.shown.size(), 1u);
    EXPECT_EQ(window.messageBox.shown[0].prompt.find("0 - Impossibile aprire la COM5"), 0u);
    EXPECT_EQ(connection().TryConnect(115200), 0);
}

TEST_F(SerialLinkTest, PortHeldByAnotherControlIsRefused) {
    startDevice();
    QtSerialControl other(settings);
    other.setDeviceOverride(device->ptyPath());
    ASSERT_FALSE(other.setPortOpen(true).has_value());
    EXPECT_EQ(connection().TryConnect(115200), 1);
    ASSERT_EQ(window.messageBox.shown.size(), 1u);
    EXPECT_NE(window.messageBox.shown[0].prompt.find(device->ptyPath()), std::string::npos);
}

}  // namespace
}  // namespace kelvarin::testing
