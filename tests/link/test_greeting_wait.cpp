// Greetings repeated until the device answers or the time is up.
#include <gtest/gtest.h>

#include <map>

#include "CoreFixture.h"
#include "PlatformNames.h"

namespace kelvarin::testing {
namespace {

using std::chrono::milliseconds;

const std::vector<std::string> kAnsweredBlock = {"COM port initialize", "TRYING communication",
                                                 "response: k1.07",
                                                 "OK!! - firmware version is 1.07"};
const std::vector<std::string> kSilentBlock = {"COM port initialize", "TRYING communication",
                                               "response: ", "K.O. - communication failed..."};

class RecordingObserver : public GreetingObserver {
  public:
    void stillWaiting(milliseconds left) override { events.push_back(left.count()); }
    void waitEnded() override { events.push_back(-1); }
    std::vector<long long> events;  // time left after each failed attempt; -1: the wait ended
};

class GreetingWaitTest : public LinkFixture {
  protected:
    GreetingWaitTest() { connection.setGreetingObserver(&observer); }

    // The device answers "k1.07" from its `first`-th greeting on (1: the first one).
    void deviceAnswersFromGreeting(int first) {
        serial.onWrite = [this, first](const std::string& written) {
            if (written.size() >= 2 && written.compare(written.size() - 2, 2, "@q") == 0 &&
                ++greetings >= first) {
                serial.arrive("k1.07");
            }
        };
    }
    int16_t greetWithin(milliseconds window) {
        connection.waitForDeviceFor(window);
        return connection.TryConnect(115200);
    }

    RecordingObserver observer;
    int greetings = 0;
};

TEST_F(GreetingWaitTest, WithoutAWindowTheDeviceIsGreetedOnce) {
    deviceAnswersFromGreeting(2);
    EXPECT_EQ(greetWithin(milliseconds(0)), 1);
    EXPECT_EQ(serial.written, "@q");
    EXPECT_EQ(clock.paused, milliseconds(0));
    EXPECT_EQ(lines(), kSilentBlock);
    EXPECT_TRUE(observer.events.empty());
}

// A port that appears late, then a device that answers only its third greeting: the
// log shows one ordinary block, and the port, once open, is greeted again, not reopened.
TEST_F(GreetingWaitTest, LateDeviceEndsTheWaitWithOneOrdinaryBlock) {
    serial.refusedOpenings = 4;
    deviceAnswersFromGreeting(3);
    EXPECT_EQ(greetWithin(milliseconds(5000)), 0);

    EXPECT_EQ(lines(), kAnsweredBlock);
    EXPECT_TRUE(window.messageBox.shown.empty());
    EXPECT_EQ(connection.failure(), "") << "the silent greetings before the answer are forgotten";
    EXPECT_EQ(connection.failureReason(), std::nullopt);
    EXPECT_EQ(serial.opens, 1);
    EXPECT_TRUE(serial.isOpen());
    EXPECT_EQ(serial.written, "@q@q@q");
    // Seven attempts, a pause after each of the six that failed.
    EXPECT_EQ(clock.paused, 6 * Connection::kRegreetPause);
    const std::vector<long long> expected = {5000, 4800, 4600, 4400, 4200, 4000, -1};
    EXPECT_EQ(observer.events, expected);
}

// Under load the answer to one greeting can come after its wait, just before the answer to the
// next on the same open port: one answer, not a version of "1.07k1.07".
TEST_F(GreetingWaitTest, LateAnswerBeforeTheNextCountsOnce) {
    serial.onWrite = [this](const std::string& written) {
        if (written.ends_with("@q") && ++greetings == 2) {
            serial.arrive("k1.07k1.07");
        }
    };
    EXPECT_EQ(greetWithin(milliseconds(5000)), 0);
    EXPECT_EQ(connection.firmwareVersion(), "1.07");
    EXPECT_EQ(lines(), (std::vector<std::string>{"COM port initialize", "TRYING communication",
                                                 "response: k1.07k1.07",
                                                 "OK!! - firmware version is 1.07"}));
}

// A board powered while its port was greeted answers only the greetings sent since: those sent
// long before owe nothing, and its update must not wait for them as long as it had waited.
TEST_F(GreetingWaitTest, ADeviceThatWasLongSilentIsNotWaitedForAsLongAgain) {
    constexpr int kSilentGreetings = 100;  // 20 s of pauses between them
    long pollsAtAnswer = 0;
    serial.onWrite = [&](const std::string& written) {
        if (written.ends_with("@q") && ++greetings > kSilentGreetings) {
            pollsAtAnswer = serial.polls;
            serial.arrive("k1.07");
        }
    };
    EXPECT_EQ(greetWithin(milliseconds(60000)), 0);
    EXPECT_EQ(connection.firmwareVersion(), "1.07");
    // The latest answer still awaited, 2 s, is 400,000 empty polls; a wait as long as the 20 s
    // of silence would be 4,000,000.
    EXPECT_LE(serial.polls - pollsAtAnswer, 2 * 400'000);
}

// When time is up the last greeting reports as a single one does: the same lines,
// the same message box, the same result.
struct LastAttemptCase {
    const char* name;
    bool portOpens;
    std::vector<std::string> log;
    size_t messageBoxes;
};

void PrintTo(const LastAttemptCase& c, std::ostream* out) {
    *out << c.name;
}

class LastAttemptTest : public GreetingWaitTest,
                        public ::testing::WithParamInterface<LastAttemptCase> {};

TEST_P(LastAttemptTest, ReportsAsASingleGreeting) {
    const LastAttemptCase& c = GetParam();
    if (!c.portOpens) {
        serial.failOpen = PlatformError{2, "/dev/ttyUSB0: No such file or directory"};
    }
    const milliseconds started = clock.time;
    EXPECT_EQ(greetWithin(milliseconds(1000)), 1);

    EXPECT_EQ(lines(), c.log);
    ASSERT_EQ(window.messageBox.shown.size(), c.messageBoxes);
    if (c.messageBoxes > 0) {
        EXPECT_EQ(window.messageBox.shown[0].prompt,
                  "2 - Impossibile aprire la COM5\r\n/dev/ttyUSB0: No such file or directory");
    }
    EXPECT_EQ(clock.time - started, milliseconds(1000)) << "the whole window, and no more";
    EXPECT_EQ(observer.events, (std::vector<long long>{1000, 800, 600, 400, 200, -1}))
        << "five attempts in the window, then the last";
    EXPECT_LE(serial.opens, 1) << "an open port is greeted again, not reopened";
}

INSTANTIATE_TEST_SUITE_P(
    Failures, LastAttemptTest,
    ::testing::Values(LastAttemptCase{"SilentDevice", true, kSilentBlock, 0},
                      LastAttemptCase{"PortNeverOpens", false, {"COM port initialize"}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// A device on a timeline of polls: it sends each greeting's answer `answerAfter` polls after the
// greeting, in pieces 100 polls apart. A greeting's read lasts 50,000 polls, so an answer due
// later lands in the pause before the next greeting or beyond it.
enum class Answering {
    EachOnItsOwn,     // each answer its delay after its greeting
    OneAfterAnother,  // each answer its delay after the greeting or the answer before, the later
};

struct LateAnswerCase {
    const char* name;
    long answerAfter;
    Answering answering;
    std::vector<std::string> pieces;  // none: the device is silent
    std::string stale;                // on the line before the first greeting
    milliseconds window;
    int16_t result;
    std::string written;
    std::string version;
};

void PrintTo(const LateAnswerCase& c, std::ostream* out) {
    *out << c.name;
}

class LateAnswerTest : public GreetingWaitTest,
                       public ::testing::WithParamInterface<LateAnswerCase> {
  protected:
    void scriptTimeline() {
        serial.script.clear();
        const long last = due.empty() ? 0 : due.rbegin()->first;
        for (long at = serial.polls + 1; at <= last; ++at) {
            const auto piece = due.find(at);
            serial.script.push_back(piece == due.end() ? std::string() : piece->second);
        }
    }
    void deviceAnswersLate(const LateAnswerCase& c) {
        serial.onWrite = [this, c](const std::string& written) {
            if (!written.ends_with("@q")) {
                return;
            }
            long at = serial.polls + c.answerAfter;
            if (c.answering == Answering::OneAfterAnother && !due.empty()) {
                at = std::max(serial.polls, due.rbegin()->first) + c.answerAfter;
            }
            for (const std::string& piece : c.pieces) {
                due[at] += piece;
                at += 100;
            }
            scriptTimeline();
        };
    }

    std::map<long, std::string> due;  // poll number: what arrives with it
};

TEST_P(LateAnswerTest, EachGreetingsAnswerIsTakenOnceAndWhole) {
    const LateAnswerCase& c = GetParam();
    if (!c.stale.empty()) {
        due[1] = c.stale;
        scriptTimeline();
    }
    deviceAnswersLate(c);
    EXPECT_EQ(greetWithin(c.window), c.result);
    EXPECT_EQ(serial.written, c.written);
    EXPECT_EQ(connection.firmwareVersion(), c.version);
    if (c.result == 0) {
        // What follows (the update request's reply) must not meet an answer still owed.
        ASSERT_FALSE(due.empty());
        EXPECT_LE(due.rbegin()->first, serial.polls) << "an answer is still on its way";
        EXPECT_EQ(session.state.SerBuffer, "");
    }
}

const std::vector<std::string> kAnswer = {"k1.07"};

INSTANTIATE_TEST_SUITE_P(
    Timelines, LateAnswerTest,
    ::testing::Values(LateAnswerCase{"InTime", 1000, Answering::EachOnItsOwn, kAnswer, "",
                                     milliseconds(0), 0, "@q", "1.07"},
                      LateAnswerCase{"CutByTheEndOfTheRead",
                                     49990,
                                     Answering::EachOnItsOwn,
                                     {"k1.", "07"},
                                     "",
                                     milliseconds(0),
                                     0,
                                     "@q",
                                     "1.07"},
                      LateAnswerCase{"ArrivesWhileTheNextGreetingIsDue", 50001,
                                     Answering::EachOnItsOwn, kAnswer, "", milliseconds(1000), 0,
                                     "@q", "1.07"},
                      LateAnswerCase{"ArrivesAfterTheNextGreeting", 60000, Answering::EachOnItsOwn,
                                     kAnswer, "", milliseconds(2000), 0, "@q@q", "1.07"},
                      LateAnswerCase{"LaterThanSeveralGreetings",
                                     200000,
                                     Answering::EachOnItsOwn,
                                     {"k1", ".07"},
                                     "",
                                     milliseconds(3000),
                                     0,
                                     "@q@q@q@q",
                                     "1.07"},
                      LateAnswerCase{"OneAfterAnotherLaterThanSeveralGreetings", 250000,
                                     Answering::OneAfterAnother, kAnswer, "", milliseconds(3000), 0,
                                     "@q@q@q@q@q", "1.07"},
                      LateAnswerCase{"StaleBytesAreNoAnswer",
                                     0,
                                     Answering::EachOnItsOwn,
                                     {},
                                     "k9.99",
                                     milliseconds(0),
                                     1,
                                     "@q",
                                     ""},
                      LateAnswerCase{"StaleBytesBeforeALateAnswer", 60000, Answering::EachOnItsOwn,
                                     kAnswer, "k9.99", milliseconds(2000), 0, "@q@q", "1.07"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GreetingWaitTest, QueryAfterAWaitClosesThePortAsUsual) {
    deviceAnswersFromGreeting(2);
    connection.waitForDeviceFor(milliseconds(3000));
    connection.clickQuery();
    EXPECT_EQ(session.state.ConnectResult, 0);
    EXPECT_FALSE(serial.isOpen());
    std::vector<std::string> expected = kAnsweredBlock;
    expected.push_back("SERIAL CHANNEL CLOSED");
    EXPECT_EQ(lines(), expected);
}

TEST_F(GreetingWaitTest, ProbeReportsNothingAndClosesThePort) {
    serial.arrive("stale");
    deviceAnswersFromGreeting(1);
    EXPECT_EQ(connection.probe("/dev/ttyUSB3"), std::optional<std::string>("1.07"));
    EXPECT_EQ(serial.openedDevice, "/dev/ttyUSB3");
    EXPECT_EQ(serial.openedLine, (LineSettings{115200, Parity::None, 8, 1}))
        << "greeted as a real opening greets, at no other speed";
    EXPECT_FALSE(serial.isOpen());
    EXPECT_TRUE(lines().empty());
    EXPECT_EQ(session.state.SerBuffer, "");
    EXPECT_EQ(connection.portToOpen().device, testing::comDevice(5)) << "the choice stays COM5";

    serial.onWrite = nullptr;
    serial.failOpen = PlatformError{2, "gone"};
    EXPECT_EQ(connection.probe("/dev/ttyUSB3"), std::nullopt);
    EXPECT_TRUE(window.messageBox.shown.empty());
    EXPECT_TRUE(lines().empty());
}

}  // namespace
}  // namespace kelvarin::testing
