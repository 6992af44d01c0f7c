/*
 * Checks how a connection attempt opens the port, sends the greeting "@q" and judges the answer,
 * and how the channel is closed again. A fake serial port scripts what the device sends or how the
 * opening fails; the tests then compare the traces of the attempt: return value, log lines,
 * message boxes and failure reason. Tests that call TryConnect directly find the port still open
 * after the greeting, whatever the answer. The query tests go through core, which closes the
 * channel afterwards even when the attempt failed.
 */
#include <gtest/gtest.h>

#include "CoreFixture.h"
#include "PlatformNames.h"
#include "platform/PortNames.h"

namespace kelvarin::testing {
namespace {

using ConnectionTest = LinkFixture;

// "query firmware" as the front ends start it.
class QueryTest : public CoreFixture {};

// One answer of the device and what the attempt must make of it: the verdict line in the log, the
// return value (0 for success) and the failure reason, which rows that succeed leave out.
struct HandshakeCase {
    const char* name;
    std::string answer;
    std::string verdict;
    int16_t result;
    std::optional<FailureReason> reason = std::nullopt;
};

// GoogleTest finds this overload by the argument's type and prints the case's name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const HandshakeCase& answer, std::ostream* out) {
    *out << answer.name;
}

class HandshakeTest : public ConnectionTest, public ::testing::WithParamInterface<HandshakeCase> {};

TEST_P(HandshakeTest, AnswerDecidesTheResult) {
    const HandshakeCase& c = GetParam();
    deviceAnswers(c.answer);
    // Differs from the fixture's COM5, so the device check below proves that the number set here
    // is the one used.
    session.state.PortNumber = 3;
    const int16_t result = connection.TryConnect(115200);

    EXPECT_EQ(result, c.result);
    EXPECT_EQ(serial.written, "@q");
    EXPECT_EQ(serial.openedDevice, testing::comDevice(3));
    EXPECT_EQ(serial.openedLine, (LineSettings{115200, Parity::None, 8, 1}));
    EXPECT_TRUE(serial.isOpen()) << "the port stays open either way";
    const std::vector<std::string> log = lines();
    // Stops the test here if the log is too short, since the lines below index into it.
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(log[0], "COM port initialize");
    EXPECT_EQ(log[1], "TRYING communication");
    EXPECT_EQ(log[2], "response: " + c.answer);
    EXPECT_EQ(log[3], c.verdict);
    EXPECT_TRUE(window.messageBox.shown.empty());
    EXPECT_EQ(connection.failureReason(), c.reason);
}

// One leading "q" is dropped as an echo; then a "k" must follow, and the rest is the version. So
// "qk1.07" gives 1.07, "kk" gives the version "k", and "qqk1.07" fails because a "q" is still in
// front after the first is dropped. A lone "k" succeeds without a version. An empty answer is
// NoAnswer; the other failures are BadAnswer.
INSTANTIATE_TEST_SUITE_P(
    Answers, HandshakeTest,
    ::testing::Values(
        HandshakeCase{"Version", "k1.07", "OK!! - firmware version is 1.07", 0},
        HandshakeCase{"EchoedQ", "qk1.07", "OK!! - firmware version is 1.07", 0},
        HandshakeCase{"KAlone", "k", "OK!! ", 0}, HandshakeCase{"EchoedQKAlone", "qk", "OK!! ", 0},
        HandshakeCase{"Nothing", "", "K.O. - communication failed...", 1, FailureReason::NoAnswer},
        HandshakeCase{"QAlone", "q", "K.O. - communication failed...", 1, FailureReason::BadAnswer},
        HandshakeCase{"TwoQs", "qqk1.07", "K.O. - communication failed...", 1,
                      FailureReason::BadAnswer},
        HandshakeCase{"WrongFirst", "xk", "K.O. - communication failed...", 1,
                      FailureReason::BadAnswer},
        HandshakeCase{"KK", "kk", "OK!! - firmware version is k", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The window is not painted while the answer is awaited: the lines before it are by then.
TEST_F(ConnectionTest, TheWindowIsRepaintedBeforeTheWaitForTheAnswer) {
    // Minus one means that no wait has been seen yet. The hook can run many times during one wait,
    // so just the first call records the state.
    int refreshesAtTheWait = -1;
    std::string logAtTheWait;
    serial.onWait = [&] {
        if (refreshesAtTheWait < 0) {
            refreshesAtTheWait = window.frmMain.refreshes;
            logAtTheWait = window.Rich.text();
        }
    };
    connection.TryConnect(115200);
    EXPECT_EQ(refreshesAtTheWait, 1);
    EXPECT_EQ(logAtTheWait, "COM port initialize\r\nTRYING communication\r\n");
}

TEST_F(ConnectionTest, VersionKeepsWhateverFollowsTheK) {
    deviceAnswers("k2.1\r\n");
    EXPECT_EQ(connection.TryConnect(115200), 0);
    // The first line end came with the answer and stays part of the version; the second is the one
    // the log adds.
    EXPECT_NE(window.Rich.text().find("OK!! - firmware version is 2.1\r\n\r\n"), std::string::npos);
}

// Each poll of the script is one Flush: bytes waiting at the opening meet the first, bytes that
// come while "TRYING communication" is logged meet the second. Either way they stay out of the
// answer.
TEST_F(ConnectionTest, StaleBytesAreFlushedBeforeTheRequest) {
    const struct {
        const char* name;
        std::vector<std::string> polls;
        std::vector<std::string> log;
    } cases[] = {
        {"waiting at the opening",
         {"\x6B\x0D"},
         {"COM port initialize", "2 bytes flushed: ", "6B0D", "TRYING communication",
          "response: k1.07", "OK!! - firmware version is 1.07"}},
        {"come after the first flush",
         {"", "x"},
         {"COM port initialize", "TRYING communication", "1 bytes flushed: ", "78",
          "response: k1.07", "OK!! - firmware version is 1.07"}},
    };
    for (const auto& c : cases) {
        // An attempt that succeeds leaves the port open, and the next one would fail on an open
        // port. A new fake for each row prevents that, and a new log view keeps the rows' lines
        // apart.
        serial = FakeSerial();
        window.Rich = FakeLogView();
        // An empty piece uses up a poll too. In the second row it meets the first flush, so "x" is
        // left for the second one, which dumps it as 78.
        for (const std::string& piece : c.polls) {
            serial.arrive(piece);
        }
        deviceAnswers("k1.07");
        EXPECT_EQ(connection.TryConnect(115200), 0) << c.name;
        EXPECT_EQ(lines(), c.log) << c.name;
    }
}

TEST_F(ConnectionTest, PortThatCannotOpenShowsTheFailureAndLogsNothingMore) {
    session.state.PortNumber = 7;
    serial.failOpen = PlatformError{2, "/dev/ttyS6: No such file or directory"};
    EXPECT_EQ(connection.TryConnect(115200), 1);
    ASSERT_EQ(window.messageBox.shown.size(), 1u);
    EXPECT_EQ(window.messageBox.shown[0].prompt,
              "2 - Impossibile aprire la COM7\r\n/dev/ttyS6: No such file or directory");
    EXPECT_EQ(window.messageBox.shown[0].style, MessageStyle::OkOnly);
    // The attempt ends at the failed opening, before "TRYING communication" is logged.
    EXPECT_EQ(lines(), (std::vector<std::string>{"COM port initialize"}));
    EXPECT_FALSE(serial.isOpen());
}

// The device is named as it was chosen: COMn by its number, a device by its path.
TEST_F(ConnectionTest, FailedOpeningNamesWhatWasOpened) {
    // A mapped COM3 is still called COM3 in the message, although another device is opened. A
    // device path wins over the port number, which stays 3 in the last row.
    const struct {
        const char* name;
        int16_t portNumber;
        std::string devicePath;
        std::string mapped;  // [PortNames] COM3
        std::string opened;
        std::string prompt;
    } cases[] = {
        {"COMn", 3, "", "", testing::comDevice(3), "2 - Impossibile aprire la COM3\r\nno"},
        {"mapped COMn", 3, "", "/dev/ttyUSB0", testing::comDevice(3, "/dev/ttyUSB0"),
         "2 - Impossibile aprire la COM3\r\nno"},
        {"device", 3, "/dev/ttyUSB9", "", "/dev/ttyUSB9",
         "2 - Impossibile aprire /dev/ttyUSB9\r\nno"},
    };
    for (const auto& c : cases) {
        window.messageBox.shown.clear();
        // Saved again for each row, so the mapping of one row does not carry over to the next.
        settings.save(kSettingsApp, kPortNamesSection, "COM3", c.mapped);
        session.state.PortNumber = c.portNumber;
        session.state.PortDevicePath = c.devicePath;
        serial.failOpen = PlatformError{2, "no"};
        EXPECT_EQ(connection.TryConnect(115200), 1) << c.name;
        EXPECT_EQ(serial.openedDevice, c.opened) << c.name;
        ASSERT_EQ(window.messageBox.shown.size(), 1u) << c.name;
        EXPECT_EQ(window.messageBox.shown[0].prompt, c.prompt) << c.name;
        // The same failure on one line: the prompt up to its line break, then a colon and the
        // description, as in "2 - Impossibile aprire la COM3: no".
        EXPECT_EQ(connection.failure(), c.prompt.substr(0, c.prompt.find('\r')) + ": no") << c.name;
    }
}

// Access refused (or a port another program holds) has its own remedy, so its own class.
TEST_F(ConnectionTest, FailedOpeningIsClassedByTheSystemsAnswer) {
    // Just the access-refused number leads to Permission; the other two numbers, whatever their
    // text says, give CannotOpen.
    const struct {
        PlatformError failure;
        FailureReason reason;
    } cases[] = {
        {{1, "/dev/ttyS4: No such file or directory"}, FailureReason::CannotOpen},
        {{kOpenAccessRefused, "/dev/ttyS4: Permission denied"}, FailureReason::Permission},
        {{12, "/dev/ttyS4: Unknown error"}, FailureReason::CannotOpen},
    };
    for (const auto& c : cases) {
        serial.failOpen = c.failure;
        EXPECT_EQ(connection.TryConnect(115200), 1) << c.failure.description;
        EXPECT_EQ(connection.failureReason(), c.reason) << c.failure.description;
    }
    // Settings refused before the system is asked.
    serial.failOpen.reset();
    // With the scripted failure removed, this one can come only from the speed of 0.
    EXPECT_EQ(connection.TryConnect(0), 1);
    EXPECT_EQ(connection.failureReason(), FailureReason::CannotOpen);
}

TEST_F(ConnectionTest, RefusedSettingsAreReportedAndNothingIsOpened) {
    EXPECT_EQ(connection.TryConnect(0), 1);
    ASSERT_EQ(window.messageBox.shown.size(), 1u);
    EXPECT_EQ(window.messageBox.shown[0].prompt,
              "380 - Impossibile aprire la COM5\r\nInvalid property value: \"0,n,8,1\"");
    EXPECT_FALSE(serial.isOpen());
    EXPECT_EQ(serial.opens, 0);

    // Now the speed is valid and the port number is not. This too is refused before the fake port
    // counts an opening.
    session.state.PortNumber = 0;
    window.messageBox.shown.clear();
    EXPECT_EQ(connection.TryConnect(115200), 1);
    ASSERT_EQ(window.messageBox.shown.size(), 1u);
    EXPECT_EQ(window.messageBox.shown[0].prompt,
              "8002 - Impossibile aprire la COM0\r\nInvalid port number");
    EXPECT_EQ(serial.opens, 0);
}

TEST_F(ConnectionTest, AlreadyOpenPortIsClosedAndTheNextAttemptWorks) {
    openPort();
    // The device is ready to answer, so the first attempt fails because the port was already open
    // and not for lack of an answer.
    deviceAnswers("k1.07");
    const int16_t first = connection.TryConnect(115200);
    EXPECT_NE(first, 0);
    EXPECT_FALSE(serial.isOpen());
    EXPECT_EQ(serial.written, "") << "nothing reaches the device";
    ASSERT_EQ(window.messageBox.shown.size(), 1u);
    EXPECT_EQ(window.messageBox.shown[0].prompt, "0 - Impossibile aprire la COM5\r\n");
    EXPECT_EQ(connection.failureReason(), FailureReason::CannotOpen);

    // The failed attempt closed the port, which is why this one can open it. Success also clears
    // the failure text and reason left by the first.
    EXPECT_EQ(connection.TryConnect(115200), 0);
    EXPECT_EQ(connection.failure(), "");
    EXPECT_EQ(connection.failureReason(), std::nullopt);
}

TEST_F(ConnectionTest, AlreadyOpenPathGivesThePendingErrorsNumber) {
    openPort();
    session.state.PortNumber = 0;
    // On a closed port the same port number returns 1 and shows 8002 in the message box; on an
    // open one 8002 is itself the return value. Callers should therefore test for nonzero, not for
    // 1.
    EXPECT_EQ(connection.TryConnect(115200), 8002);
    EXPECT_FALSE(serial.isOpen());
}

TEST_F(ConnectionTest, CloseChannelOnAClosedPortLogsOneLine) {
    connection.CloseChannel();
    EXPECT_EQ(lines(), (std::vector<std::string>{"SERIAL CHANNEL CLOSED"}));
    // Flushing a closed port does not poll it.
    EXPECT_EQ(serial.polls, 0);
}

TEST_F(ConnectionTest, CloseChannelFlushesPendingBytesFirst) {
    openPort();
    serial.arrive("abc");
    // The flush has to come before the closing, because a closed port is no longer polled and
    // "abc" would be neither logged nor removed.
    connection.CloseChannel();
    EXPECT_EQ(lines(),
              (std::vector<std::string>{"3 bytes flushed: ", "616263", "SERIAL CHANNEL CLOSED"}));
    EXPECT_FALSE(serial.isOpen());
    EXPECT_EQ(session.state.SerBuffer, "");
}

TEST_F(QueryTest, QueryLogsTheWholeExchangeAndClosesThePort) {
    deviceAnswers("k1.07");
    core.queryFirmware();
    EXPECT_FALSE(core.status().lastConnectionFailed);
    // The version remains in the status after the port is closed.
    EXPECT_EQ(core.status().firmwareVersion, "1.07");
    EXPECT_FALSE(serial.isOpen());
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "COM port initialize", "TRYING communication", "response: k1.07",
                           "OK!! - firmware version is 1.07", "SERIAL CHANNEL CLOSED"}));
}

TEST_F(QueryTest, QueryAfterKoClosesThePortAndFlushesLateBytes) {
    // Every write is answered with "x", so the greeting gets an answer, but a wrong one.
    serial.onWrite = [this](const std::string&) { serial.arrive("x"); };
    core.clickQuery();
    EXPECT_TRUE(core.status().lastConnectionFailed);
    EXPECT_EQ(core.status().connectionFailure, "the device's answer to the greeting was not \"k\"");
    EXPECT_FALSE(serial.isOpen());
    EXPECT_EQ(lines().back(), "SERIAL CHANNEL CLOSED");
    EXPECT_EQ(lines()[3], "K.O. - communication failed...");
}

TEST_F(QueryTest, QueryOnAPortThatCannotOpenStillCloses) {
    serial.failOpen = PlatformError{2, "no such port"};
    core.queryFirmware();
    EXPECT_TRUE(core.status().lastConnectionFailed);
    // Closing runs after a failed opening as well; with no open port there is nothing to flush,
    // and its one line follows directly.
    EXPECT_EQ(lines(), (std::vector<std::string>{"COM port initialize", "SERIAL CHANNEL CLOSED"}));
}

}  // namespace
}  // namespace kelvarin::testing
