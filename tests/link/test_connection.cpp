#include <gtest/gtest.h>

#include "CoreFixture.h"

namespace kelvarin::testing {
namespace {

class ConnectionTest : public CoreFixture {
  protected:
    // The device answers the query request with `answer`.
    void deviceAnswers(const std::string& answer) {
        serial.onWrite = [this, answer](const std::string& written) {
            if (written.size() >= 2 && written.compare(written.size() - 2, 2, "@q") == 0) {
                serial.arrive(answer);
            }
        };
    }
};

struct HandshakeCase {
    const char* name;
    std::string answer;
    std::string verdict;
    int16_t result;
};

void PrintTo(const HandshakeCase& answer, std::ostream* out) {
    *out << answer.name;
}

class HandshakeTest : public ConnectionTest, public ::testing::WithParamInterface<HandshakeCase> {};

TEST_P(HandshakeTest, AnswerDecidesTheResult) {
    const HandshakeCase& c = GetParam();
    deviceAnswers(c.answer);
    state().PortNumber = 3;
    const int16_t result = connection().TryConnect(115200);

    EXPECT_EQ(result, c.result);
    EXPECT_EQ(serial.written, "@q");
    EXPECT_EQ(serial.commPort(), 3);
    EXPECT_EQ(serial.settingsText, "115200,n,8,1");
    EXPECT_EQ(serial.rThreshold, 1);
    EXPECT_TRUE(serial.portOpen()) << "the port stays open either way";
    const std::vector<std::string> log = lines();
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(log[0], "COM port initialize");
    EXPECT_EQ(log[1], "TRYING communication");
    EXPECT_EQ(log[2], "response: " + c.answer);
    EXPECT_EQ(log[3], c.verdict);
    EXPECT_TRUE(window.messageBox.shown.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Answers, HandshakeTest,
    ::testing::Values(HandshakeCase{"Version", "k1.07", "OK!! - firmware version is 1.07", 0},
                      HandshakeCase{"EchoedQ", "qk1.07", "OK!! - firmware version is 1.07", 0},
                      HandshakeCase{"KAlone", "k", "OK!! ", 0},
                      HandshakeCase{"EchoedQKAlone", "qk", "OK!! ", 0},
                      HandshakeCase{"Nothing", "", "K.O. - communication failed...", 1},
                      HandshakeCase{"QAlone", "q", "K.O. - communication failed...", 1},
                      HandshakeCase{"TwoQs", "qqk1.07", "K.O. - communication failed...", 1},
                      HandshakeCase{"WrongFirst", "xk", "K.O. - communication failed...", 1},
                      HandshakeCase{"KK", "kk", "OK!! - firmware version is k", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConnectionTest, VersionKeepsWhateverFollowsTheK) {
    deviceAnswers("k2.1\r\n");
    EXPECT_EQ(connection().TryConnect(115200), 0);
    EXPECT_NE(window.Rich.text().find("OK!! - firmware version is 2.1\r\n\r\n"), std::string::npos);
}

TEST_F(ConnectionTest, StaleBytesAreFlushedBeforeTheRequest) {
    serial.arrive("\x6B\x0D");
    deviceAnswers("k1.07");
    EXPECT_EQ(connection().TryConnect(115200), 0);
    EXPECT_EQ(lines(), (std::vector<std::string>{"COM port initialize", "2 bytes flushed: ", "6B0D",
                                                 "TRYING communication", "response: k1.07",
                                                 "OK!! - firmware version is 1.07"}));
}

TEST_F(ConnectionTest, PortThatCannotOpenShowsTheFailureAndLogsNothingMore) {
    state().PortNumber = 7;
    serial.failOpen = PlatformError{2, "/dev/ttyS6: No such file or directory"};
    EXPECT_EQ(connection().TryConnect(115200), 1);
    ASSERT_EQ(window.messageBox.shown.size(), 1u);
    EXPECT_EQ(window.messageBox.shown[0].prompt,
              "2 - Impossibile aprire la COM7\r\n/dev/ttyS6: No such file or directory");
    EXPECT_EQ(window.messageBox.shown[0].style, MessageStyle::OkOnly);
    EXPECT_EQ(lines(), (std::vector<std::string>{"COM port initialize"}));
    EXPECT_FALSE(serial.portOpen());
}

TEST_F(ConnectionTest, RefusedSettingIsReportedAndThePortClosedAgain) {
    serial.failSettings = PlatformError{380, "Invalid property value"};
    EXPECT_EQ(connection().TryConnect(115200), 1);
    ASSERT_EQ(window.messageBox.shown.size(), 1u);
    EXPECT_EQ(window.messageBox.shown[0].prompt,
              "380 - Impossibile aprire la COM5\r\nInvalid property value");
    EXPECT_FALSE(serial.portOpen());
    EXPECT_EQ(serial.written, "");
}

TEST_F(ConnectionTest, AlreadyOpenPortIsClosedAndTheNextAttemptWorks) {
    serial.setPortOpen(true);
    deviceAnswers("k1.07");
    const int16_t first = connection().TryConnect(115200);
    EXPECT_NE(first, 0);
    EXPECT_FALSE(serial.portOpen());
    EXPECT_EQ(serial.written, "") << "nothing reaches the device";
    ASSERT_EQ(window.messageBox.shown.size(), 1u);
    EXPECT_EQ(window.messageBox.shown[0].prompt, "0 - Impossibile aprire la COM5\r\n");

    EXPECT_EQ(connection().TryConnect(115200), 0);
}

TEST_F(ConnectionTest, AlreadyOpenPathNeverReportsSuccessForAZeroNumberedError) {
    serial.setPortOpen(true);
    serial.failRThreshold = PlatformError{0, "odd platform"};
    EXPECT_EQ(connection().TryConnect(115200), 1);
}

TEST_F(ConnectionTest, CloseChannelOnAClosedPortLogsOneLine) {
    connection().CloseChannel();
    EXPECT_EQ(lines(), (std::vector<std::string>{"SERIAL CHANNEL CLOSED"}));
    EXPECT_EQ(serial.polls, 0);
}

TEST_F(ConnectionTest, CloseChannelFlushesPendingBytesFirst) {
    serial.setPortOpen(true);
    serial.arrive("abc");
    connection().CloseChannel();
    EXPECT_EQ(lines(),
              (std::vector<std::string>{"3 bytes flushed: ", "616263", "SERIAL CHANNEL CLOSED"}));
    EXPECT_FALSE(serial.portOpen());
    EXPECT_EQ(state().SerBuffer, "");
}

TEST_F(ConnectionTest, QueryLogsTheWholeExchangeAndClosesThePort) {
    deviceAnswers("k1.07");
    core.clickQuery();
    EXPECT_EQ(state().ConnectResult, 0);
    EXPECT_FALSE(serial.portOpen());
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "COM port initialize", "TRYING communication", "response: k1.07",
                           "OK!! - firmware version is 1.07", "SERIAL CHANNEL CLOSED"}));
}

TEST_F(ConnectionTest, QueryAfterKoClosesThePortAndFlushesLateBytes) {
    deviceAnswers("x");
    serial.onWrite = [this](const std::string&) { serial.arrive("x"); };
    core.clickQuery();
    EXPECT_EQ(state().ConnectResult, 1);
    EXPECT_FALSE(serial.portOpen());
    EXPECT_EQ(lines().back(), "SERIAL CHANNEL CLOSED");
    EXPECT_EQ(lines()[3], "K.O. - communication failed...");
}

TEST_F(ConnectionTest, QueryOnAPortThatCannotOpenStillCloses) {
    serial.failOpen = PlatformError{2, "no such port"};
    core.clickQuery();
    EXPECT_EQ(state().ConnectResult, 1);
    EXPECT_EQ(lines(), (std::vector<std::string>{"COM port initialize", "SERIAL CHANNEL CLOSED"}));
}

}  // namespace
}  // namespace kelvarin::testing
