// The Qt serial port against the simulated device over a pseudo-terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdlib>
#include <filesystem>

#include "CoreFixture.h"
#include "RunProgram.h"
#include "SimProcess.h"
#include "TempFolder.h"
#include "core/Hex.h"
#include "platform/BoardLock.h"
#include "platform/qt/QtSerialControl.h"

namespace kelvarin::testing {
namespace {

// The core over the Qt port, driven through its handlers.
class SerialLinkTest : public ::testing::Test {
  protected:
    void startDevice(std::vector<std::string> options = {}) {
        options.insert(options.begin(), "simulate");
        device = std::make_unique<SimProcess>(KELVARIN_BINARY, options);
        core.usePortForThisRun(PortChoice{.devicePath = device->ptyPath()});
    }
    std::vector<std::string> lines() const { return window.Rich.lines(); }

    MemorySettings settings;
    QtSerialControl serial;
    FakeWindow window;
    Controller core{serial, window.parts(), settings};
    std::unique_ptr<SimProcess> device;
};

TEST_F(SerialLinkTest, QueryGetsTheVersionAndClosesThePort) {
    startDevice({"--version", "3.14"});
    core.queryFirmware();
    EXPECT_FALSE(core.status().lastConnectionFailed);
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "COM port initialize", "TRYING communication", "response: k3.14",
                           "OK!! - firmware version is 3.14", "SERIAL CHANNEL CLOSED"}));
    EXPECT_FALSE(serial.isOpen());
}

TEST_F(SerialLinkTest, EchoedQBeforeTheAnswerIsDropped) {
    startDevice({"--echo"});
    core.queryFirmware();
    EXPECT_FALSE(core.status().lastConnectionFailed);
    EXPECT_EQ(lines()[2], "response: qk1.07");
    EXPECT_EQ(lines()[3], "OK!! - firmware version is 1.07");
}

TEST_F(SerialLinkTest, SilentDeviceIsKo) {
    startDevice({"--silent-after", "0"});
    core.queryFirmware();
    EXPECT_TRUE(core.status().lastConnectionFailed);
    EXPECT_EQ(lines(), (std::vector<std::string>{"COM port initialize", "TRYING communication",
                                                 "response: ", "K.O. - communication failed...",
                                                 "SERIAL CHANNEL CLOSED"}));
}

TEST_F(SerialLinkTest, AnswerDelayedBy150MsIsStillCaught) {
    startDevice({"--answer-delay-ms", "150"});
    core.queryFirmware();
    EXPECT_FALSE(core.status().lastConnectionFailed);
}

TEST_F(SerialLinkTest, ADeviceChosenInTheMenuIsOpenedInPlaceOfComN) {
    device = std::make_unique<SimProcess>(KELVARIN_BINARY,
                                          std::vector<std::string>{"simulate", "--version", "4.2"});
    core.clickComm(2);
    core.clickCommDevice(device->ptyPath());
    core.clickQuery();
    EXPECT_FALSE(core.status().lastConnectionFailed);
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

// COMn names its device through [PortNames]; the failure names COMn and the device's reason.
TEST_F(SerialLinkTest, PortThatDoesNotExistIsReportedWithTheDeviceAndReason) {
    settings.save(kSettingsApp, kPortNamesSection, "COM4", "/dev/kelvarin-no-such-port");
    core.clickComm(4);
    window.Rich = FakeLogView();
    core.queryFirmware();
    ASSERT_EQ(window.messageBox.shown.size(), 1u);
    const std::string& prompt = window.messageBox.shown[0].prompt;
    const std::string expectedStart =
        " - Impossibile aprire la COM4\r\n/dev/kelvarin-no-such-port: ";
    EXPECT_NE(prompt.find(expectedStart), std::string::npos) << prompt;
    EXPECT_NE(prompt.find("No such file or directory"), std::string::npos) << prompt;
    EXPECT_EQ(lines(), (std::vector<std::string>{"COM port initialize", "SERIAL CHANNEL CLOSED"}));
}

TEST_F(SerialLinkTest, PortHeldByAnotherProgramIsRefusedNamingIt) {
    startDevice();
    QtSerialControl other;
    ASSERT_FALSE(other.open(device->ptyPath(), LineSettings{}).has_value());
    core.queryFirmware();
    ASSERT_EQ(window.messageBox.shown.size(), 1u);
    EXPECT_EQ(window.messageBox.shown[0].prompt.find(" - Impossibile aprire " + device->ptyPath()),
              1u)
        << window.messageBox.shown[0].prompt;
}

// The link's units over the Qt port, for what only an open connection shows.
class QtConnectionTest : public SerialLinkTest {
  protected:
    // Waits, without reading, until bytes are waiting on the open port or `limit` passes.
    bool bytesWaitWithin(std::chrono::milliseconds limit) {
        QElapsedTimer waited;
        waited.start();
        constexpr int64_t kSlice = QtSerialControl::kLongestBlockNs / QtSerialControl::kEmptyPollNs;
        while (waited.elapsed() < limit.count()) {
            if (serial.waitForBytes(kSlice) < kSlice / 2) {
                return true;
            }
        }
        return false;
    }

    Session session{serial, window.parts(), settings, Controller::steadyClock()};
    ByteIo io{session};
    Connection connection{session, io};
};

TEST_F(QtConnectionTest, PendingBytesAreFlushedAndLoggedOnClose) {
    device = std::make_unique<SimProcess>(
        KELVARIN_BINARY,
        std::vector<std::string>{"simulate", "--chatter", "hello", "--chatter-period-ms", "10"});
    session.state.PortDevicePath = device->ptyPath();
    ASSERT_EQ(connection.TryConnect(115200), 0);
    ASSERT_TRUE(bytesWaitWithin(std::chrono::seconds(10)));
    connection.CloseChannel();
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

TEST_F(QtConnectionTest, PortAlreadyOpenFailsOnceThenOpens) {
    device = std::make_unique<SimProcess>(KELVARIN_BINARY, std::vector<std::string>{"simulate"});
    session.state.PortDevicePath = device->ptyPath();
    ASSERT_EQ(connection.TryConnect(115200), 0);
    EXPECT_NE(connection.TryConnect(115200), 0);
    EXPECT_FALSE(serial.isOpen());
    ASSERT_EQ(window.messageBox.shown.size(), 1u);
    EXPECT_EQ(window.messageBox.shown[0].prompt.find("0 - Impossibile aprire " + device->ptyPath()),
              0u);
    EXPECT_EQ(connection.TryConnect(115200), 0);
}

// A pseudo-terminal of the test's own; its master side reads and sets the line of the other.
class OwnPty {
  public:
    OwnPty() : master_(posix_openpt(O_RDWR | O_NOCTTY)) {
        if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) {
            name_ = ptsname(master_);
        }
    }
    ~OwnPty() {
        if (master_ >= 0) {
            ::close(master_);
        }
    }
    OwnPty(const OwnPty&) = delete;
    OwnPty& operator=(const OwnPty&) = delete;

    const std::string& name() const { return name_; }
    int master() const { return master_; }

  private:
    int master_;
    std::string name_;
};

// The line the core asks for reaches the terminal itself: what was set before (9600, 2 stop
// bits, both flow controls) is replaced by 115200 8N1 without flow control. Linux keeps a
// pseudo-terminal at 8 bits with parity off whatever is asked, so a wrong character size or
// even parity cannot show here; the speed, the stop bits, odd, mark or space parity and the
// flow controls do.
TEST_F(QtConnectionTest, TheOpenedTerminalRuns115200EightNoneOneWithoutFlowControl) {
    OwnPty pty;
    ASSERT_FALSE(pty.name().empty()) << "no pseudo-terminal";
    termios before{};
    ASSERT_EQ(tcgetattr(pty.master(), &before), 0);
    cfsetspeed(&before, B9600);
    before.c_cflag |= CSTOPB | CRTSCTS;
    before.c_iflag |= IXON | IXOFF | IXANY;
    ASSERT_EQ(tcsetattr(pty.master(), TCSANOW, &before), 0);
    termios set{};
    ASSERT_EQ(tcgetattr(pty.master(), &set), 0);
    ASSERT_EQ(cfgetospeed(&set), speed_t{B9600}) << "the old line did not take";
    ASSERT_EQ(set.c_cflag & (CSTOPB | CRTSCTS), tcflag_t{CSTOPB | CRTSCTS});

    session.state.PortDevicePath = pty.name();
    connection.TryConnect(session.state.BaudRate);  // nobody answers: the port stays open
    ASSERT_TRUE(serial.isOpen()) << window.Rich.text();
    termios line{};
    ASSERT_EQ(tcgetattr(pty.master(), &line), 0);
    EXPECT_EQ(cfgetospeed(&line), speed_t{B115200});
    EXPECT_EQ(cfgetispeed(&line), speed_t{B115200});
    EXPECT_EQ(line.c_cflag & CSIZE, tcflag_t{CS8});
    EXPECT_EQ(line.c_cflag & (PARENB | PARODD | CMSPAR), 0u) << "parity";
    EXPECT_EQ(line.c_cflag & CSTOPB, 0u) << "two stop bits";
    EXPECT_EQ(line.c_cflag & CRTSCTS, 0u) << "hardware flow control";
    EXPECT_EQ(line.c_iflag & (IXON | IXOFF | IXANY), 0u) << "software flow control";
    connection.CloseChannel();
}

// A wait for bytes lasts as long as the polls it stands for, and ends as soon as bytes come.
TEST_F(QtConnectionTest, AWaitForBytesBlocksForItsPollsAndWakesWhenBytesCome) {
    device = std::make_unique<SimProcess>(KELVARIN_BINARY, std::vector<std::string>{"simulate"});
    ASSERT_FALSE(serial.open(device->ptyPath(), LineSettings{}).has_value());
    QElapsedTimer waited;
    waited.start();
    const int64_t counted = serial.waitForBytes(2000);  // 10 ms
    EXPECT_GE(waited.nsecsElapsed(), 2000 * QtSerialControl::kEmptyPollNs);
    EXPECT_GE(counted, 2000);

    serial.write("@q");
    int64_t total = 0;
    while (total < 200000 && serial.read().empty()) {
        total += serial.waitForBytes(200000 - total);
    }
    EXPECT_LT(total, 200000) << "the answer woke the wait";
    serial.close();
    EXPECT_EQ(serial.waitForBytes(50000), 50000) << "a closed port ends the wait at once";
}

}  // namespace
}  // namespace kelvarin::testing

namespace kelvarin::testing {
namespace {

// Another process's view of a board this one holds, under the name a by-id link gives it: the
// query command's JSON result, from the reason to the end of the line.
std::string otherProcessQuery(const std::string& port) {
    const ProcessEnd end = runProgram(KELVARIN_BINARY, {"query", "--port", port, "--json"});
    const size_t reason = end.out.find("\"reason\":");
    return end.out.substr(reason == std::string::npos ? 0 : reason) + end.err;
}

class HeldBoardTest : public ::testing::Test {
  protected:
    void SetUp() override { std::filesystem::create_symlink(device.ptyPath(), link); }
    void TearDown() override { unsetenv(kSupervisorVariable); }

    SimProcess device{KELVARIN_BINARY, {"simulate"}};
    TempFolder folder{"held-board"};
    std::string link = (folder / "usb-adapter-link").string();
    const std::string held = "\"reason\":\"port-held\"";
    const std::string byThis = "held by process " + std::to_string(getpid());
};

TEST_F(HeldBoardTest, AnOpenPortsBoardIsHeldFromOtherProcessesUnderEveryName) {
    QtSerialControl serial;
    ASSERT_FALSE(serial.open(device.ptyPath(), LineSettings{}));
    std::string seen = otherProcessQuery(link);
    EXPECT_NE(seen.find(held), std::string::npos) << seen;
    EXPECT_NE(seen.find(byThis), std::string::npos) << seen;

    // A worker of this process (its supervisor) uses the board.
    setenv(kSupervisorVariable, std::to_string(getpid()).c_str(), 1);
    seen = otherProcessQuery(link);
    EXPECT_NE(seen.find("\"reason\":null"), std::string::npos) << seen;
    unsetenv(kSupervisorVariable);

    serial.close();
    seen = otherProcessQuery(link);
    EXPECT_NE(seen.find("\"reason\":null"), std::string::npos) << "closed, let go: " << seen;
}

TEST_F(HeldBoardTest, TheBoardStaysTakenUntilTheLastLockOfItGoes) {
    auto first = BoardLock::take(link);
    auto second = BoardLock::take(device.ptyPath());
    ASSERT_TRUE(std::holds_alternative<BoardLock>(first));
    ASSERT_TRUE(std::holds_alternative<BoardLock>(second));
    { const BoardLock dropped = std::move(std::get<BoardLock>(first)); }
    std::string seen = otherProcessQuery(device.ptyPath());
    EXPECT_NE(seen.find(held), std::string::npos) << "still held by the second: " << seen;
    { const BoardLock dropped = std::move(std::get<BoardLock>(second)); }
    seen = otherProcessQuery(device.ptyPath());
    EXPECT_NE(seen.find("\"reason\":null"), std::string::npos) << seen;
}

}  // namespace
}  // namespace kelvarin::testing
