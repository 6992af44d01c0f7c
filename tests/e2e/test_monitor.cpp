// The serial monitor against `kelvarin simulate`: in the window, and from a shell.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <QTest>
#include <csignal>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>
#include <thread>

#include "ChildProcess.h"
#include "QtTestHelpers.h"
#include "RunProgram.h"
#include "SimProcess.h"
#include "cli/MonitorCommand.h"
#include "window/WindowFrontEnd.h"

namespace kelvarin::testing {
namespace {

using namespace std::chrono_literals;

// An upper bound, not a delay: the waits that use it return as soon as their condition holds, so
// its size costs time only in a run that fails.
constexpr auto kLongWait = 20s;

TEST(WindowMonitorTest, ShowsWhatTheDeviceSendsAndSendsTypedKeys) {
    SimProcess device(KELVARIN_BINARY,
                      {"simulate", "--echo", "--chatter", "hello", "--chatter-period-ms", "50"});
    WindowFrontEnd frontEnd;
    frontEnd.start();
    frontEnd.controller().usePortForThisRun(PortChoice{.devicePath = device.ptyPath()});
    FrmMain& window = frontEnd.window();

    // The same button turns the monitor on and, at the end of the test, off. The port has to be
    // chosen before this click. The click is handled before mouseClick returns, so the START line
    // is asserted without waiting, while the device's text below has to be waited for.
    QTest::mouseClick(window.SerMonitor, Qt::LeftButton);
    ASSERT_NE(window.Rich->text().find("START serial monitor mode"), std::string::npos)
        << window.Rich->text();
    EXPECT_FALSE(window.firmware->isVisible());
    ASSERT_TRUE(waitUntil([&] { return window.Rich->text().find("hello") != std::string::npos; }));

    window.Rich->setFocus();
    QTest::keyClicks(window.Rich, "xyz");
    // The view keeps what was typed, and the device echoes it.
    ASSERT_TRUE(waitUntil([&] {
        const std::string log = window.Rich->text();
        // The second search starts 3 characters, the length of "xyz", after the first match, so
        // one copy cannot count as both the typed text and its echo.
        return log.find("xyz") != std::string::npos &&
               log.find("xyz", log.find("xyz") + 3) != std::string::npos;
    })) << window.Rich->text();

    QTest::mouseClick(window.SerMonitor, Qt::LeftButton);
    EXPECT_NE(window.Rich->text().find("END serial monitor mode"), std::string::npos);
    EXPECT_TRUE(window.firmware->isVisible());
}

// The timer keeps ticking behind a modal box: what the device sends keeps coming into the log
// while the About box is open.
TEST(WindowMonitorTest, KeepsShowingTheDeviceBehindTheAboutBox) {
    SimProcess device(KELVARIN_BINARY,
                      {"simulate", "--chatter", "tick", "--chatter-period-ms", "20"});
    WindowFrontEnd frontEnd;
    frontEnd.start();
    frontEnd.controller().usePortForThisRun(PortChoice{.devicePath = device.ptyPath()});
    FrmMain& window = frontEnd.window();
    QTest::mouseClick(window.SerMonitor, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return window.Rich->text().find("tick") != std::string::npos; }))
        << window.Rich->text();

    const auto ticksShown = [&] {
        const std::string log = window.Rich->text();
        size_t count = 0;
        // Stepping by 4, the length of "tick", counts copies that stand back to back: "ticktick"
        // matches at 0 and at 4 and gives 2.
        for (size_t at = log.find("tick"); at != std::string::npos; at = log.find("tick", at + 4)) {
            ++count;
        }
        return count;
    };
    // Empty until the closing condition is first evaluated, so ticks logged before that do not
    // count. With 12 ticks at that first look, the condition holds at 17.
    std::optional<size_t> ticksAtTheBox;
    bool cameBehindTheBox = false;
    // Set up before the click, because the box is modal and the flag is read as soon as the click
    // returns.
    closeMessageBoxWhen(
        [&] {
            if (!ticksAtTheBox) {
                ticksAtTheBox = ticksShown();
            }
            return ticksShown() >= *ticksAtTheBox + 5;
        },
        cameBehindTheBox, 10000);
    QTest::mouseClick(window.cmdAbout, Qt::LeftButton);
    EXPECT_TRUE(cameBehindTheBox) << window.Rich->text();
    // Closing the box must leave the monitor on; otherwise the next click would start it instead
    // of ending it.
    EXPECT_TRUE(frontEnd.controller().status().monitorRunning);
    QTest::mouseClick(window.SerMonitor, Qt::LeftButton);
    EXPECT_NE(window.Rich->text().find("END serial monitor mode"), std::string::npos);
}

TEST(CliMonitorTest, PipedInputIsSentAndTheMonitorEndsAtItsEnd) {
    SimProcess device(KELVARIN_BINARY, {"simulate", "--echo"});
    // This device echoes but does not chatter, so the echoed "ping" can be expected directly after
    // the START line. The carriage return sent comes out as a newline.
    const ProcessEnd run = runProgram(KELVARIN_BINARY, {"monitor", "--port", device.ptyPath()}, ".",
                                      "ping\r", std::chrono::seconds(20));
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("START serial monitor mode\nping\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("END serial monitor mode\n"), std::string::npos);
}

TEST(CliMonitorTest, ShowsTheDevicesChatter) {
    SimProcess device(KELVARIN_BINARY,
                      {"simulate", "--chatter", "tick\r\n", "--chatter-period-ms", "20"});
    const ProcessEnd run = runProgram(KELVARIN_BINARY, {"monitor", "--port", device.ptyPath()});
    EXPECT_EQ(run.status, 0) << run.err;
    // Two adjacent lines show that each "\r\n" from the device becomes a single newline, with no
    // blank line between ticks.
    EXPECT_NE(run.out.find("tick\ntick\n"), std::string::npos) << run.out;
}

TEST(CliMonitorTest, FailedConnectionExitsWithOne) {
    SimProcess device(KELVARIN_BINARY, {"simulate", "--silent-after", "0"});
    const ProcessEnd run = runProgram(KELVARIN_BINARY, {"monitor", "--port", device.ptyPath()});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("K.O. - communication failed..."), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("START serial monitor mode"), std::string::npos);
}

// Sleeps between looks: the machine is shared, so no busy waiting and no tight limits.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = kLongWait) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        // The deadline is looked at only after the condition has failed, so the condition is tried
        // at least once, and once more after the last sleep.
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

std::string describe(const termios& modes) {
    std::string text = "iflag " + std::to_string(modes.c_iflag) + " oflag " +
                       std::to_string(modes.c_oflag) + " cflag " + std::to_string(modes.c_cflag) +
                       " lflag " + std::to_string(modes.c_lflag) + " cc";
    // std::to_string takes the character as an integer, so an erase key of '\b' prints as 8 rather
    // than as a control character.
    for (const cc_t c : modes.c_cc) {
        text += " " + std::to_string(c);
    }
    return text;
}

// Compares field by field because a termios may hold padding or platform fields that a memcmp of
// the whole struct would include. The speeds go through their accessors, since where they are
// stored differs between systems.
bool sameModes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

// All three flags must be clear: line editing, echo and signal keys. One that is still set makes
// the result false.
bool isRaw(const termios& modes) {
    return (modes.c_lflag & (ICANON | ECHO | ISIG)) == 0;
}

// `kelvarin monitor` with a pseudo-terminal as its stdin and a pipe as its stdout, against a
// chattering device; the test keeps both ends of each.
class MonitorOnTerminal {
  public:
    MonitorOnTerminal()
        : device_(KELVARIN_BINARY,
                  {"simulate", "--echo", "--chatter", "tick\r\n", "--chatter-period-ms", "20"}) {
        // O_NOCTTY keeps the terminal from becoming the test's own controlling terminal. O_CLOEXEC
        // keeps the master out of the monitor process: a copy there would hold the terminal open
        // after closeTerminal(), and no hang-up would come.
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
            throw std::runtime_error("no pseudo-terminal");
        }
        slave_ = ::open(ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
        int outPipe[2];
        if (slave_ < 0 || pipe2(outPipe, O_CLOEXEC) != 0) {
            throw std::runtime_error("no terminal or pipe");
        }
        outReader_ = outPipe[0];
        // Not the driver's defaults: putting back "some sane mode" does not pass for these.
        tcgetattr(slave_, &before_);
        before_.c_cc[VERASE] = '\b';
        before_.c_lflag &= ~static_cast<tcflag_t>(ECHOCTL);
        tcsetattr(slave_, TCSANOW, &before_);
        // Read back because tcsetattr reports success even when only some of the changes were
        // made; the later comparison needs what the driver really holds.
        tcgetattr(slave_, &before_);
        // Started last, so that before_ is recorded before the monitor can change the modes.
        monitor_.emplace(KELVARIN_BINARY,
                         std::vector<std::string>{"monitor", "--port", device_.ptyPath()},
                         ChildSetup{.stdinFd = slave_, .stdoutFd = outPipe[1]});
        ::close(outPipe[1]);
    }
    ~MonitorOnTerminal() {
        // The child object goes first, while its terminal and pipe still exist.
        monitor_.reset();
        for (const int fd : {master_, slave_, outReader_}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }

    ChildProcess& monitor() { return *monitor_; }
    const termios& before() const { return before_; }
    bool terminalModes(termios& modes) const { return tcgetattr(slave_, &modes) == 0; }
    void type(const std::string& keys) {
        // A failed ASSERT here returns from type() only; the calling test goes on with the failure
        // recorded.
        ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    void closeTerminal() { closeFd(master_); }
    // The device chatters every 20 ms, so the monitor soon writes again and meets a pipe without a
    // reader.
    void closeOutputReader() { closeFd(outReader_); }

    // Reads the monitor's stdout until `text` shows up; false when it does not in time.
    bool outputShows(const std::string& text) {
        return waitFor([&] {
            pollfd entry{outReader_, POLLIN, 0};
            char chunk[512];
            // The zero timeout keeps read() from blocking, so waitFor can keep its deadline. At
            // end of file poll also reports the pipe, read() gives 0 and nothing is appended.
            if (poll(&entry, 1, 0) > 0) {
                const ssize_t count = ::read(outReader_, chunk, sizeof chunk);
                output_.append(chunk, count > 0 ? static_cast<size_t>(count) : 0);
            }
            // Searches everything read so far, so a text split between two chunks is found, and
            // one that arrived during an earlier call matches at once.
            return output_.find(text) != std::string::npos;
        });
    }
    const std::string& output() const { return output_; }

  private:
    static void closeFd(int& fd) {
        ::close(fd);
        // The -1 tells the destructor to skip this descriptor; closing the number twice could hit
        // an unrelated file that has since reused it.
        fd = -1;
    }

    SimProcess device_;
    int master_ = -1, slave_ = -1, outReader_ = -1;
    termios before_{};
    std::optional<ChildProcess> monitor_;
    std::string output_;
};

struct WayOut {
    const char* name;
    std::function<void(MonitorOnTerminal&)> take;
    int status;
    // Closing the master hangs the slave up: its modes can no longer be read, nor matter.
    bool terminalLives = true;
    const char* errorNeedle = "";
};

// GoogleTest finds this overload by the argument's type and prints the name; without it a failure
// would show the raw bytes of the struct.
void PrintTo(const WayOut& way, std::ostream* out) {
    *out << way.name;
}

class MonitorWayOutTest : public ::testing::TestWithParam<WayOut> {};

TEST_P(MonitorWayOutTest, TerminalIsRawWhileOnAndAsBeforeAfterwards) {
    const WayOut& way = GetParam();
    MonitorOnTerminal terminal;
    ASSERT_TRUE(terminal.outputShows("START serial monitor mode\n"))
        << terminal.output() << terminal.monitor().err();
    termios modes{};
    // Polled, so the test does not depend on whether the START line or the mode change comes
    // first.
    ASSERT_TRUE(waitFor([&] { return terminal.terminalModes(modes) && isRaw(modes); }))
        << describe(modes) << "\n"
        << terminal.monitor().err();
    ASSERT_TRUE(terminal.outputShows("tick\n"));

    way.take(terminal);
    // The modes are compared only after the exit, since until then the terminal may still be raw.
    const ProcessEnd end = terminal.monitor().waitForExit(kLongWait);
    ASSERT_TRUE(end.finished) << "still running";
    const std::string& err = end.err;
    EXPECT_EQ(end.status, way.status) << err;
    EXPECT_NE(err.find(way.errorNeedle), std::string::npos) << err;
    if (way.terminalLives) {
        ASSERT_TRUE(terminal.terminalModes(modes));
        EXPECT_TRUE(sameModes(modes, terminal.before()))
            << "now:    " << describe(modes) << "\nbefore: " << describe(terminal.before());
    }
}

// Expects the status a shell reports for a command ended by a signal: 128 plus its number, so
// SIGTERM, 15, gives 143. The number is captured by value because the lambda outlives this call.
WayOut bySignal(const char* name, int signalNumber) {
    return {name, [signalNumber](MonitorOnTerminal& t) { t.monitor().sendSignal(signalNumber); },
            128 + signalNumber};
}

// Each entry runs the whole test with a fresh device, terminal and monitor. The last argument
// turns the entry's name into part of the test name, so names must be unique and made of letters
// and digits.
INSTANTIATE_TEST_SUITE_P(
    WaysOut, MonitorWayOutTest,
    ::testing::Values(
        WayOut{
            "EndKey",
            [](MonitorOnTerminal& t) { t.type(std::string(1, static_cast<char>(kMonitorEndKey))); },
            0},
        WayOut{"EndOfInput", [](MonitorOnTerminal& t) { t.closeTerminal(); }, 0, false},
        // A reader that went away ends it quietly, as any pipe's writer.
        WayOut{"ClosedOutput", [](MonitorOnTerminal& t) { t.closeOutputReader(); }, 1, true},
        bySignal("Sigterm", SIGTERM), bySignal("Sighup", SIGHUP), bySignal("Sigint", SIGINT),
        bySignal("Sigabrt", SIGABRT)),
    [](const ::testing::TestParamInfo<WayOut>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelvarin::testing
