/*
 * Runs a PtyRunner on a thread of its own and talks to it through its pseudo-terminal, as a host
 * program would. The tests set the options, start a RunnerThread, open its path with a HostPort
 * and compare the bytes that come back. The HostPort is declared after the RunnerThread, so it
 * closes before the runner is stopped and joined. A run's summary may be read only after
 * waitFinished() has returned true. Reports cross between the threads under a mutex.
 */
#include "sim/PtyRunner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "SimTestSupport.h"

namespace kelvarin::sim {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kReplyTimeout = 2000ms;
// Only an upper limit: waitFinished() returns within about a millisecond of the runner's end.
constexpr auto kFinishTimeout = 2000ms;

// A runner serving on its own thread, stopped and joined on destruction.
class RunnerThread {
  public:
    // The callback may be called from the serving thread while a test reads the reports, hence the
    // lock.
    explicit RunnerThread(RunnerOptions options)
        : runner_(std::move(options), [this](const std::string& line) {
              std::lock_guard lock(mutex_);
              reports_.push_back(line);
          }) {
        // Opening happens before the thread starts, so path() can be used as soon as the
        // constructor returns. If it fails, the exception leaves no thread behind, which matters
        // because the destructor does not run for a half-built object.
        std::string error;
        if (!runner_.open(&error)) {
            throw std::runtime_error(error);
        }
        // The summary is stored before the flag is set. Whoever sees finished_ true therefore sees
        // the complete summary without a lock.
        thread_ = std::thread([this] {
            summary_ = runner_.run(stop_);
            finished_.store(true);
        });
    }
    // The flag has to be set before the join, or a runner still serving would never be told to
    // end. The join is needed after a finished run too, as destroying a joinable std::thread
    // terminates the program.
    ~RunnerThread() {
        stop_.store(true);
        thread_.join();
    }

    const std::string& path() const { return runner_.slavePath(); }

    bool waitFinished(std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        while (!finished_.load() && Clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        // Reads the flag once more, so that a run ending during the last sleep still counts.
        return finished_.load();
    }
    // Valid once waitFinished() returned true.
    const RunSummary& summary() const { return summary_; }
    // Returns a copy, because the runner may add to the list once the lock is released.
    std::vector<std::string> reports() {
        std::lock_guard lock(mutex_);
        return reports_;
    }

  private:
    PtyRunner runner_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> finished_{false};
    RunSummary summary_;
    std::mutex mutex_;
    std::vector<std::string> reports_;
    std::thread thread_;
};

// The host's end of the line. It owns its descriptor, and tests close it early where the hang-up
// itself is what they examine.
class HostPort {
  public:
    explicit HostPort(const std::string& path) : fd_(openRawSlave(path)) {
        if (fd_ < 0) {
            throw std::runtime_error("cannot open " + path);
        }
    }
    ~HostPort() { close(); }
    void close() {
        // The value -1 marks the port closed, so the destructor after an explicit close() does not
        // close a descriptor number that may have been reused since.
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    int fd() const { return fd_; }
    // Writes request and returns the first count bytes that come back.
    std::string exchange(const std::string& request, std::size_t count) {
        // EXPECT because the ASSERT macros cannot be used in a function that returns a value.
        EXPECT_TRUE(writeAll(fd_, request));
        return readExactly(fd_, count, kReplyTimeout);
    }

  private:
    int fd_;
};

// A file that cannot be opened reads as empty, so a missing dump shows up as a failed comparison.
std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

class PtyRunnerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so the pattern must be a writable array.
        char pattern[] = "/tmp/sim-runner-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string dir_;
};

TEST_F(PtyRunnerTest, QueryAndOneBlockUpdateWriteTheDump) {
    const std::string dump = dir_ + "/flash.bin";
    RunnerOptions options;
    options.dumpPath = dump;
    // Makes the run end by itself once the host closes the port, which waitFinished() below relies
    // on.
    options.once = true;
    RunnerThread sim(options);
    HostPort host(sim.path());
    const std::string block = patternBlock(1);

    EXPECT_EQ(host.exchange(kQuery, 5), "k1.07");
    EXPECT_EQ(host.exchange(kUpdateRequest, 4), reply(0, kStatusAccept));
    EXPECT_EQ(host.exchange(blockFrames(0x0100, block), 4), reply(0x0100, kStatusAccept));
    ASSERT_TRUE(writeAll(host.fd(), endFrame()));
    host.close();

    ASSERT_TRUE(sim.waitFinished(kFinishTimeout)) << "--once runner did not end after the close";
    EXPECT_EQ(sim.summary().protocolErrors, 0u);
    EXPECT_TRUE(sim.reports().empty());
    EXPECT_EQ(readFile(dump), flashWith(0x0100, block));
    EXPECT_FALSE(std::filesystem::exists(dump + ".tmp"));
}

TEST_F(PtyRunnerTest, ClosingThePortReturnsTheDeviceToCommandMode) {
    RunnerThread sim(RunnerOptions{});
    {
        HostPort host(sim.path());
        EXPECT_EQ(host.exchange(kUpdateRequest, 4), reply(0, kStatusAccept));
        // Leaves in the middle of a block, with an address sent and no data. Had the device stayed
        // in the update, the query after reopening would not get its normal answer.
        ASSERT_TRUE(writeAll(host.fd(), addressFrame(0x40)));
    }
    // The runner looks for a reopened port every millisecond or so; give it time to see the close.
    std::this_thread::sleep_for(20ms);
    HostPort again(sim.path());
    EXPECT_EQ(again.exchange(kQuery, 5), "k1.07");
    EXPECT_TRUE(sim.reports().empty());
}

TEST_F(PtyRunnerTest, ProtocolErrorsAreReportedAndCounted) {
    RunnerOptions options;
    options.once = true;
    RunnerThread sim(options);
    HostPort host(sim.path());
    host.exchange(kUpdateRequest, 4);
    const std::string block = patternBlock(2);
    // Zero is not this block's checksum. The device answers with two frames of 4 bytes for the
    // same address, a reject and then an accept, and counts a single error.
    const std::string badSum = addressFrame(0x40) + dataFrames(block) + checksumFrame(0);
    EXPECT_EQ(host.exchange(badSum, 8), reply(0x40, kStatusReject) + reply(0x40, kStatusAccept));
    host.close();
    ASSERT_TRUE(sim.waitFinished(kFinishTimeout));
    EXPECT_EQ(sim.summary().protocolErrors, 1u);
    const auto reports = sim.reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("block 0x0040: checksum 0x0000 received"), std::string::npos)
        << reports[0];
}

TEST_F(PtyRunnerTest, HangupAfterClosesThePortWhenTheNextBlockStarts) {
    RunnerOptions options;
    options.hangupAfter = 1;
    RunnerThread sim(options);
    HostPort host(sim.path());
    host.exchange(kUpdateRequest, 4);
    EXPECT_EQ(host.exchange(blockFrames(0, patternBlock(3)), 4), reply(0, kStatusAccept));
    // Here the timeout is the expected result: the accepted block alone must not end the run.
    EXPECT_FALSE(sim.waitFinished(20ms)) << "hung up before the host sent again";
    ASSERT_TRUE(writeAll(host.fd(), addressFrame(0x40)));
    ASSERT_TRUE(sim.waitFinished(kFinishTimeout));
    EXPECT_TRUE(sim.summary().hungUp);
    // POLLHUP is reported whether asked for or not. The zero timeout is enough because the runner
    // has already finished.
    pollfd entry{host.fd(), POLLIN, 0};
    ASSERT_EQ(poll(&entry, 1, 0), 1);
    EXPECT_TRUE(entry.revents & POLLHUP);
}

// Lower bounds only: the wire time of the bytes, or the delays asked for, must have passed.
TEST_F(PtyRunnerTest, BaudPaceIsNoFasterThanTheLine) {
    RunnerOptions options;
    options.baudPace = true;
    RunnerThread sim(options);
    HostPort host(sim.path());
    // Done before the clock starts, so the request's own line time does not help to meet the
    // bound.
    host.exchange(kUpdateRequest, 4);
    const std::string frames = blockFrames(0x40, patternBlock(4));
    const auto start = Clock::now();
    EXPECT_EQ(host.exchange(frames, 4), reply(0x40, kStatusAccept));
    const auto elapsed = Clock::now() - start;
    // 101 bytes in, then 4 bytes out, each handed over when its last bit would arrive.
    EXPECT_GE(elapsed, (frames.size() + 4) * kByteTime);
}

TEST_F(PtyRunnerTest, DelaysPrecedeTheAnswerAndEachReplyFrame) {
    constexpr auto kDelay = 30ms;
    RunnerOptions options;
    // Every block is rejected at first, even a good one, which yields two reply frames to time.
    options.device.rejectRate = 1.0;
    options.replyDelay = kDelay;
    options.answerDelay = kDelay;
    RunnerThread sim(options);
    HostPort host(sim.path());
    auto start = Clock::now();
    EXPECT_EQ(host.exchange(kQuery, 5), "k1.07");
    EXPECT_GE(Clock::now() - start, kDelay);

    host.exchange(kUpdateRequest, 4);
    start = Clock::now();
    EXPECT_EQ(host.exchange(blockFrames(0x40, patternBlock(5)), 4), reply(0x40, kStatusReject));
    EXPECT_GE(Clock::now() - start, kDelay);
    EXPECT_EQ(readExactly(host.fd(), 4, kReplyTimeout), reply(0x40, kStatusAccept));
    // Still measured from before the block was sent: two frames, each held back 30 ms, make at
    // least 60 ms.
    EXPECT_GE(Clock::now() - start, 2 * kDelay);
}

TEST_F(PtyRunnerTest, ChatterStartsWithTheHandshakeAndStopsInAnUpdate) {
    RunnerOptions options;
    options.chatterText = "tick";
    options.chatterPeriod = 10ms;
    RunnerThread sim(options);
    HostPort host(sim.path());
    EXPECT_EQ(readFor(host.fd(), 50ms), "") << "chatter before any handshake";
    ASSERT_TRUE(writeAll(host.fd(), kQuery));
    const std::string talk = readFor(host.fd(), 100ms);
    EXPECT_TRUE(talk.starts_with("k1.07tick")) << talk;
    // At least three ticks, 17 bytes in all. Ten periods fit in the 100 ms, which leaves room for
    // a slow machine.
    EXPECT_GE(talk.size(), std::string("k1.07tick").size() + 2 * 4) << talk;

    ASSERT_TRUE(writeAll(host.fd(), kUpdateRequest));
    // Ticks sent before the request may still come first, so only the end of the text is checked.
    const std::string after = readFor(host.fd(), 60ms);
    EXPECT_TRUE(after.ends_with(reply(0, kStatusAccept))) << "chatter after the update request";
}

TEST_F(PtyRunnerTest, StreamSendsPrintableLinesNoFasterThanItsRate) {
    constexpr std::uint64_t kRate = 4000;
    RunnerOptions options;
    options.streamRate = kRate;
    RunnerThread sim(options);
    HostPort host(sim.path());
    const auto start = Clock::now();
    ASSERT_TRUE(writeAll(host.fd(), kQuery));
    const std::string text = readFor(host.fd(), 150ms);
    const std::chrono::duration<double> elapsed = Clock::now() - start;
    ASSERT_TRUE(text.starts_with("k1.07stream 00000001 ")) << text.substr(0, 40);
    // Drops the 5 bytes of "k1.07", which are not part of the stream. The ASSERT above guarantees
    // they are there.
    const std::string stream = text.substr(5);
    // The clock started before the query was written, so the bound errs on the generous side: 150
    // ms at 4000 bytes a second allows 600, plus one for a byte sent at the very start.
    EXPECT_LE(stream.size(), elapsed.count() * kRate + 1);
    // Far below those 600, so that a busy machine passes while a stalled stream does not.
    EXPECT_GE(stream.size(), 100u);
    for (const char c : stream) {
        ASSERT_TRUE((c >= ' ' && c <= '~') || c == '\r' || c == '\n') << int(c);
    }
    EXPECT_NE(stream.find("\r\nstream 00000002 "), std::string::npos);
}

}  // namespace
}  // namespace kelvarin::sim
