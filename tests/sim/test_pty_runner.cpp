/*
 * Runs a PtyRunner on a thread of its own and talks to it through its port as a host would,
 * checking answers, timing, reports, dump files and injected line faults. Most tests fill
 * RunnerOptions, start a RunnerThread, open its path with a HostPort and then exchange bytes; the
 * last two call the file writer directly. The host is declared after the runner, so it is
 * destroyed first and the port closes before the runner is stopped. Where faults are random, the
 * expected bytes come from a LineFaults or DeviceModel set up alike and asked in the same order.
 */
#include "sim/PtyRunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "SimTestSupport.h"
#include "sim/LineFaults.h"

namespace kelvarin::testing {
namespace {

using namespace kelvarin::sim;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kReplyTimeout = 2000ms;
constexpr auto kFinishTimeout = 2000ms;
// The most a test waits for what must come; reached only when it does not.
constexpr auto kPatience = 10s;

// A runner serving on its own thread, stopped and joined on destruction.
class RunnerThread {
  public:
    // Opens the runner on the calling thread, so a failure becomes an exception before thread_
    // exists and path() can be used as soon as the object is built. Reports may come from the
    // serving thread, hence the lock. The callback uses mutex_ and reports_, which are built after
    // runner_, so it must not be called while runner_ is being constructed.
    explicit RunnerThread(RunnerOptions options)
        : runner_(std::move(options), [this](const std::string& line) {
              std::lock_guard lock(mutex_);
              reports_.push_back(line);
          }) {
        if (const auto error = runner_.open()) {
            throw std::runtime_error(*error);
        }
        thread_ = std::thread([this] {
            summary_ = runner_.run(stop_);
            // Stored after summary_ is written: a reader that sees finished_ true also sees the
            // complete summary, without a lock.
            finished_.store(true);
        });
    }
    // The join comes before any member is destroyed, because the thread still uses runner_, stop_
    // and summary_ until run() returns.
    ~RunnerThread() {
        stop_.store(true);
        thread_.join();
    }

    const std::string& path() const { return runner_.hostPath(); }

    bool waitForHostCloses(std::uint64_t count, std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        while (runner_.hostClosesSeen() < count && Clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        // Asks once more after the loop, so a close seen just as the time ran out still counts.
        return runner_.hostClosesSeen() >= count;
    }

    // A false result only means that the runner was still serving when the time ran out; a test
    // may expect just that, as the hangup test does with 20 ms.
    bool waitFinished(std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        while (!finished_.load() && Clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        return finished_.load();
    }
    // Valid once waitFinished() returned true.
    const RunSummary& summary() const { return summary_; }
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

// Owns the host's descriptor of the port. close() sets fd_ to -1, so a test can close early to let
// the runner see the host leave, and the destructor then does nothing.
class HostPort {
  public:
    explicit HostPort(const std::string& path) : fd_(openRawSlave(path)) {
        if (fd_ < 0) {
            throw std::runtime_error("cannot open " + path);
        }
    }
    ~HostPort() { close(); }
    void close() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    int fd() const { return fd_; }
    // Writes request and returns the first count bytes that come back.
    std::string exchange(const std::string& request, std::size_t count) {
        // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function that
        // returns void.
        EXPECT_TRUE(writeAll(fd_, request));
        return readExactly(fd_, count, kReplyTimeout);
    }

  private:
    int fd_;
};

// A file that cannot be opened reads as an empty string, so a comparison shows that the file
// exists only when the expected contents are not empty.
std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::vector<std::string> entriesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no fixed order; sorting lets the tests compare with a literal list.
    std::sort(names.begin(), names.end());
    return names;
}

class PtyRunnerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so this must be a writable array. A
        // fatal failure here keeps the test body from running with an empty dir_.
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
    options.once = true;
    RunnerThread sim(options);
    HostPort host(sim.path());
    const std::string block = patternBlock(1);

    EXPECT_EQ(host.exchange(kQuery, 5), "k1.07");
    EXPECT_EQ(host.exchange(kUpdateRequest, 4), reply(0, kStatusAccept));
    EXPECT_EQ(host.exchange(blockFrames(0x0100, block), 4), reply(0x0100, kStatusAccept));
    ASSERT_TRUE(writeAll(host.fd(), endFrame()));
    // With once set, the host's close is what ends the run, so the dump is looked at after
    // waitFinished().
    host.close();

    ASSERT_TRUE(sim.waitFinished(kFinishTimeout)) << "--once runner did not end after the close";
    EXPECT_EQ(sim.summary().protocolErrors, 0u);
    EXPECT_FALSE(sim.summary().dumpFailed);
    EXPECT_TRUE(sim.reports().empty());
    EXPECT_EQ(readFile(dump), flashWith(0x0100, block));
    // A single name in the folder also shows that the writer left no temporary file beside the
    // dump.
    EXPECT_EQ(entriesIn(dir_), std::vector<std::string>{"flash.bin"});
}

TEST_F(PtyRunnerTest, AFailedDumpIsReportedAndLeavesNoTemporaryFile) {
    const std::string dump = dir_ + "/flash.bin";
    std::filesystem::create_directory(dump);  // rename cannot replace a folder with a file
    RunnerOptions options;
    options.dumpPath = dump;
    options.once = true;
    RunnerThread sim(options);
    HostPort host(sim.path());

    EXPECT_EQ(host.exchange(kUpdateRequest, 4), reply(0, kStatusAccept));
    ASSERT_TRUE(writeAll(host.fd(), endFrame()));
    host.close();

    ASSERT_TRUE(sim.waitFinished(kFinishTimeout));
    EXPECT_TRUE(sim.summary().dumpFailed);
    const auto reports = sim.reports();
    ASSERT_EQ(reports.size(), 1u);
    // rfind with position 0 can match only at the start, so this is a prefix test; the reason that
    // follows the prefix is left open.
    EXPECT_EQ(reports[0].rfind("cannot write the dump: " + dump + ": ", 0), 0u) << reports[0];
    EXPECT_EQ(entriesIn(dir_), std::vector<std::string>{"flash.bin"});
}

TEST_F(PtyRunnerTest, ClosingThePortReturnsTheDeviceToCommandMode) {
    RunnerThread sim(RunnerOptions{});
    {
        HostPort host(sim.path());
        EXPECT_EQ(host.exchange(kUpdateRequest, 4), reply(0, kStatusAccept));
        // An address frame without its data leaves the update half done. The version answer after
        // reopening then shows that the close itself brought command mode back.
        ASSERT_TRUE(writeAll(host.fd(), addressFrame(0x40)));
    }
    // Opened again before the runner looked, the port would never have been closed for it.
    ASSERT_TRUE(sim.waitForHostCloses(1, kPatience));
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
    // The block must not sum to 0, or the checksum frame would be right. One bad block brings two
    // replies of 4 bytes, a reject and then an accept, yet counts as one protocol error.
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
    // This wait is meant to time out: the one block allowed has been answered, but the port must
    // stay open until the next one begins.
    EXPECT_FALSE(sim.waitFinished(20ms)) << "hung up before the host sent again";
    ASSERT_TRUE(writeAll(host.fd(), addressFrame(0x40)));
    ASSERT_TRUE(sim.waitFinished(kFinishTimeout));
    EXPECT_TRUE(sim.summary().hungUp);
    // The run has ended, so the hangup must show at once and poll needs no timeout. POLLHUP is
    // reported without being asked for in events.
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
    host.exchange(kUpdateRequest, 4);
    const std::string frames = blockFrames(0x40, patternBlock(4));
    // The clock starts before the write, so a slow host can only lengthen the measured time and
    // never breaks the lower bound.
    const auto start = Clock::now();
    EXPECT_EQ(host.exchange(frames, 4), reply(0x40, kStatusAccept));
    const auto elapsed = Clock::now() - start;
    // 101 bytes in, then 4 bytes out, each handed over when its last bit would arrive.
    EXPECT_GE(elapsed, (frames.size() + 4) * kByteTime);
}

TEST_F(PtyRunnerTest, DelaysPrecedeTheAnswerAndEachReplyFrame) {
    constexpr auto kDelay = 30ms;
    RunnerOptions options;
    // With each block rejected first, one block brings two reply frames. Counted from the write,
    // the reject may come no sooner than 30 ms and the accept no sooner than 60 ms.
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
    EXPECT_GE(Clock::now() - start, 2 * kDelay);
}

TEST_F(PtyRunnerTest, ChatterStartsWithTheHandshakeAndStopsInAnUpdate) {
    RunnerOptions options;
    options.chatterText = "tick";
    options.chatterPeriod = 10ms;
    RunnerThread sim(options);
    HostPort host(sim.path());
    // The port is already open here, so silence shows that opening alone does not start the
    // chatter.
    EXPECT_EQ(readFor(host.fd(), 50ms), "") << "chatter before any handshake";
    ASSERT_TRUE(writeAll(host.fd(), kQuery));
    // 17 bytes are the 5 of the version answer and three chatter texts of 4 bytes each.
    EXPECT_EQ(readExactly(host.fd(), 17, kPatience),
              "k1.07ticktick"
              "tick");

    ASSERT_TRUE(writeAll(host.fd(), kUpdateRequest));
    const std::string accepted = reply(0, kStatusAccept);
    // Some ticks may still come before the acceptance, and how many depends on timing, so this
    // reads up to the acceptance instead of counting bytes.
    const std::string after = readUntil(host.fd(), accepted, kPatience);
    EXPECT_TRUE(after.ends_with(accepted)) << "chatter after the update request";
    EXPECT_EQ(readFor(host.fd(), 50ms), "") << "chatter after the update request";
}

TEST_F(PtyRunnerTest, StreamSendsPrintableLinesNoFasterThanItsRate) {
    constexpr std::uint64_t kRate = 4000;
    RunnerOptions options;
    options.streamRate = kRate;
    RunnerThread sim(options);
    HostPort host(sim.path());
    const auto start = Clock::now();
    ASSERT_TRUE(writeAll(host.fd(), kQuery));
    // Enough for the second line to begin: 50 ms at the rate.
    constexpr std::size_t kStreamBytes = 200;
    const std::string text = readExactly(host.fd(), 5 + kStreamBytes, kPatience);
    const std::chrono::duration<double> elapsed = Clock::now() - start;
    ASSERT_TRUE(text.starts_with("k1.07stream 00000001 ")) << text.substr(0, 40);
    const std::string stream = text.substr(5);
    ASSERT_EQ(stream.size(), kStreamBytes);
    // The extra 1 allows for a first byte sent at once: 200 bytes at 4000 a second then need at
    // least 199 / 4000 s, about 49.8 ms.
    EXPECT_LE(stream.size(), elapsed.count() * kRate + 1);
    for (const char c : stream) {
        ASSERT_TRUE((c >= ' ' && c <= '~') || c == '\r' || c == '\n') << int(c);
    }
    // The first line must end in CR LF with the second right behind it, its counter one higher.
    EXPECT_NE(stream.find("\r\nstream 00000002 "), std::string::npos);
}

// --- Faults ---

TEST_F(PtyRunnerTest, BytesOfNoReplyComeRightBehindTheirReplies) {
    RunnerOptions options;
    options.device.strayAfterAnswer = 2;
    options.device.extraAfterBlock = 1;
    options.device.extraBytes = 3;
    RunnerThread sim(options);
    HostPort host(sim.path());
    // Six bytes are the 4 of the reply and 2 stray zeros. The first block then brings 4 + 3, and
    // the second only its 4, since extraAfterBlock names the first.
    EXPECT_EQ(host.exchange(kUpdateRequest, 6), reply(0, kStatusAccept) + bytes({0, 0}));
    EXPECT_EQ(host.exchange(blockFrames(0x40, patternBlock(1)), 7),
              reply(0x40, kStatusAccept) + bytes({0, 0, 0}));
    EXPECT_EQ(host.exchange(blockFrames(0x80, patternBlock(2)), 4), reply(0x80, kStatusAccept));
    // Bytes added wrongly to the last reply would not show in a read of exactly 4, so the line
    // must also stay silent afterwards.
    EXPECT_EQ(readFor(host.fd(), 30ms), "");
}

// The host sends its first block before the stray bytes come; the block's reply waits behind them.
TEST_F(PtyRunnerTest, DelayedStrayBytesComeAfterTheFirstBlockWasSent) {
    constexpr auto kDelay = 40ms;
    RunnerOptions options;
    options.device.strayAfterAnswer = 3;
    options.strayDelay = kDelay;
    RunnerThread sim(options);
    HostPort host(sim.path());
    // Taken before the request is written, so before the 40 ms can begin; a delay in the test
    // cannot make the strays look early.
    const auto sent = Clock::now();
    EXPECT_EQ(host.exchange(kUpdateRequest, 4), reply(0, kStatusAccept));
    ASSERT_TRUE(writeAll(host.fd(), blockFrames(0x40, patternBlock(3))));
    const auto after = readChunks(host.fd(), 7, kReplyTimeout);
    EXPECT_EQ(joined(after), bytes({0, 0, 0}) + reply(0x40, kStatusAccept));
    ASSERT_FALSE(after.empty());
    EXPECT_GE(after.front().at - sent, kDelay);
}

// The first part ends where a LineFaults of the same seed cuts; the second comes the gap later.
TEST_F(PtyRunnerTest, SplitReplyFramesComeInTwoPartsAGapApart) {
    constexpr auto kGap = 100ms;
    constexpr std::uint32_t kSeed = 11;
    RunnerOptions options;
    options.splitRate = 1.0;
    options.splitGap = kGap;
    options.device.seed = kSeed;
    RunnerThread sim(options);
    HostPort host(sim.path());
    // Cuts like the runner does, with the same seed and cut rate. It must be asked once for each
    // reply frame, in order and with that frame's size, or its cuts drift away from the runner's.
    LineFaults expectedCuts(0.0, 1.0, kSeed);
    const std::pair<std::string, std::string> exchanges[] = {
        {kUpdateRequest, reply(0, kStatusAccept)},
        {blockFrames(0x40, patternBlock(4)), reply(0x40, kStatusAccept)},
    };
    for (const auto& [request, answer] : exchanges) {
        const auto sent = Clock::now();
        ASSERT_TRUE(writeAll(host.fd(), request));
        const auto parts = readChunks(host.fd(), answer.size(), kReplyTimeout);
        // Fatal, because the lines below index both parts.
        ASSERT_EQ(parts.size(), 2u) << joined(parts).size();
        EXPECT_EQ(parts[0].bytes, answer.substr(0, expectedCuts.cutPoint(answer.size())));
        EXPECT_EQ(parts[0].bytes + parts[1].bytes, answer);
        EXPECT_GE(parts[1].at - sent, kGap);
        // The host may read the first part late, which shortens the gap it sees, so only half of
        // the 100 ms is asked for between the reads. Counted from the write, the whole gap must
        // have passed.
        EXPECT_GE(parts[1].at - parts[0].at, kGap / 2);
    }
}

// Each byte is written alone a byte time after the one before. A host starved of the processor
// may still find them all piled up at once, so it gets three answers to see them apart in.
TEST_F(PtyRunnerTest, TrickleHandsEveryByteOverAlone) {
    constexpr std::size_t kSeveralReads = 3;
    constexpr int kAttempts = 3;
    const std::string version(500, 'v');
    for (const bool baudPace : {false, true}) {
        SCOPED_TRACE(baudPace ? "with baud pace" : "alone");
        RunnerOptions options;
        options.trickle = true;
        options.baudPace = baudPace;
        options.device.version = version;
        RunnerThread sim(options);
        HostPort host(sim.path());
        std::size_t mostReads = 0;
        // Stops at the first answer seen in three reads or more; the contents and the total time
        // are checked on each attempt.
        for (int attempt = 0; attempt < kAttempts && mostReads < kSeveralReads; ++attempt) {
            const auto sent = Clock::now();
            ASSERT_TRUE(writeAll(host.fd(), kQuery));
            const auto answer = readChunks(host.fd(), version.size() + 1, kReplyTimeout);
            ASSERT_EQ(joined(answer), "k" + version);
            // The answer is 501 bytes with its leading 'k', so the last byte comes at least 500
            // byte times after the first.
            EXPECT_GE(answer.back().at - sent, version.size() * kByteTime);
            mostReads = std::max(mostReads, answer.size());
        }
        EXPECT_GE(mostReads, kSeveralReads);
    }
}

// Each answer waits for a tick, and the host's next query comes after that tick, so every round
// trip needs a tick of its own. All that is held goes in one write: a whole answer in one read,
// a trickled one in no more reads than the ticks it spans, however slowly it trickles.
TEST_F(PtyRunnerTest, LatencyTimerHoldsBytesUntilItsNextTick) {
    constexpr auto kLatency = 16ms;
    constexpr int kRoundTrips = 5;
    const std::string version(60, 'v');
    for (const bool trickle : {false, true}) {
        SCOPED_TRACE(trickle ? "trickled" : "whole");
        RunnerOptions options;
        options.latency = kLatency;
        options.trickle = trickle;
        options.device.version = version;
        RunnerThread sim(options);
        HostPort host(sim.path());
        const auto start = Clock::now();
        for (int i = 0; i < kRoundTrips; ++i) {
            const auto sent = Clock::now();
            ASSERT_TRUE(writeAll(host.fd(), kQuery));
            const auto answer = readChunks(host.fd(), version.size() + 1, kReplyTimeout);
            ASSERT_EQ(joined(answer), "k" + version);
            // The division drops the remainder: an answer complete after 40 ms gives 40 / 16 + 1 =
            // 3, the most ticks that fit in that time. A trickled answer is allowed one read more,
            // here 4.
            const auto ticksSpanned = (answer.back().at - sent) / kLatency + 1;
            const auto allowedReads = trickle ? ticksSpanned + 1 : 1;
            EXPECT_LE(static_cast<long long>(answer.size()), allowedReads);
        }
        // The first tick may come right after the start, so five round trips are sure of only four
        // whole periods, 64 ms.
        EXPECT_GE(Clock::now() - start, (kRoundTrips - 1) * kLatency);
    }
}

// The line loses the bytes that a LineFaults of the same seed loses. The seed is one whose update
// request arrives whole, whose first block loses one byte inside its data frames, and whose
// resent block arrives whole.
TEST_F(PtyRunnerTest, LostHostBytesMakeTheDeviceRejectTheBlock) {
    constexpr double kRate = 0.01;
    constexpr std::size_t kAddressFrameSize = 7;
    constexpr std::size_t kChecksumFrameSize = 6;
    const std::string block = blockFrames(0x40, patternBlock(5));
    // Each call moves the given line on by count draws, so calls made one after another describe
    // consecutive stretches of the same byte stream.
    const auto lostAt = [](LineFaults& line, std::size_t count) {
        std::vector<std::size_t> positions;
        for (std::size_t i = 0; i < count; ++i) {
            if (line.loseByte()) {
                positions.push_back(i);
            }
        }
        return positions;
    };
    // 0 stands for no seed found, which is why the candidates start at 1.
    std::uint32_t seed = 0;
    for (std::uint32_t candidate = 1; candidate < 10'000 && seed == 0; ++candidate) {
        LineFaults line(kRate, 0.0, candidate);
        // The draws follow the order in which the test sends: request, block, resent block. In any
        // other order the losses would fall on different bytes than in the runner.
        const auto inRequest = lostAt(line, kUpdateRequest.size());
        const auto inBlock = lostAt(line, block.size());
        const auto inResend = lostAt(line, block.size());
        // For a block of 101 bytes the lost byte must be at positions 7 to 94. The address and
        // checksum frames then arrive whole, and the replies can still name 0x40.
        if (inRequest.empty() && inResend.empty() && inBlock.size() == 1 &&
            inBlock[0] >= kAddressFrameSize && inBlock[0] < block.size() - kChecksumFrameSize) {
            seed = candidate;
        }
    }
    ASSERT_NE(seed, 0u);

    RunnerOptions options;
    options.dropRate = kRate;
    options.device.seed = seed;
    options.once = true;
    RunnerThread sim(options);
    HostPort host(sim.path());
    EXPECT_EQ(host.exchange(kUpdateRequest, 4), reply(0, kStatusAccept));
    // The damaged block gets a reject and an accept, 8 bytes, and counts once as a protocol error.
    // Both must be read here, or the accept would be taken for the answer to the resent block.
    EXPECT_EQ(host.exchange(block, 8), reply(0x40, kStatusReject) + reply(0x40, kStatusAccept));
    EXPECT_EQ(host.exchange(block, 4), reply(0x40, kStatusAccept));
    host.close();
    ASSERT_TRUE(sim.waitFinished(kFinishTimeout));
    EXPECT_EQ(sim.summary().protocolErrors, 1u);
}

// With every fault on the device's output at once, the host still gets each byte once and in
// order: the bytes a model of the same options produces.
TEST_F(PtyRunnerTest, OutputFaultsTogetherKeepEveryByteInOrder) {
    RunnerOptions options;
    options.device.rejectRate = 0.5;
    options.device.strayAfterAnswer = 2;
    options.device.extraAfterBlock = 2;
    options.device.extraBytes = 3;
    options.strayDelay = 4ms;
    options.replyDelay = 1ms;
    options.splitRate = 0.5;
    options.splitGap = 5ms;
    options.baudPace = true;
    options.trickle = true;
    options.latency = 3ms;
    RunnerThread sim(options);
    HostPort host(sim.path());
    // Gets the same device options and the same input as the runner's device, but none of the line
    // options, so it gives the bytes and their order without the delays and splits.
    DeviceModel expected(options.device);
    const std::string steps[] = {
        kUpdateRequest, blockFrames(0x000, patternBlock(6)), blockFrames(0x040, patternBlock(7)),
        blockFrames(0x080, patternBlock(8)), blockFrames(0x0C0, patternBlock(9))};
    std::string everything;
    for (const std::string& step : steps) {
        std::string answer;
        for (const auto& output : expected.feed(step).outputs) {
            answer += output.bytes;
        }
        // Reads exactly as many bytes as the model gave. A doubled byte would push into the next
        // step's answer or break the silence checked at the end.
        EXPECT_EQ(host.exchange(step, answer.size()), answer);
        everything += answer;
    }
    EXPECT_EQ(readFor(host.fd(), 30ms), "");
    // Makes sure that the run really included a rejection; at a rate of 0.5 the four blocks could
    // all pass.
    EXPECT_NE(everything.find(static_cast<char>(kStatusReject)), std::string::npos)
        << "the seed gave no rejection to split";
}

// The file writer alone: what it leaves in the folder when it cannot finish, and names that
// others hold.
TEST_F(PtyRunnerTest, FileReplacingFailuresLeaveTheFolderAsItWas) {
    const struct {
        const char* name;
        std::function<std::string(const std::string&)> prepare;  // returns the path to write
    } cases[] = {
        {"target is a folder",
         [](const std::string& dir) {
             std::filesystem::create_directory(dir + "/flash.bin");
             return dir + "/flash.bin";
         }},
        {"folder missing", [](const std::string& dir) { return dir + "/none/flash.bin"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty folder, since the first leaves its own flash.bin folder
        // behind.
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directory(dir_);
        const std::string path = c.prepare(dir_);
        // Taken after prepare(), so what the case itself set up counts as the state to be kept.
        const auto before = entriesIn(dir_);

        const auto error = writeFileReplacing(path, "data");

        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->rfind(path + ": ", 0), 0u) << *error;
        EXPECT_EQ(entriesIn(dir_), before);
    }
}

TEST_F(PtyRunnerTest, FileReplacingNeverWritesThroughAnExistingName) {
    const std::string path = dir_ + "/flash.bin";
    const std::string victim = dir_ + "/victim";
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the writer runs.
    std::ofstream(victim) << "keep";
    std::ofstream(path) << "old";
    // Puts a link where a temporary name could be. Opening that name for writing would follow the
    // link and overwrite victim.
    std::filesystem::create_symlink(victim, path + ".tmp");

    // The length is given because the text holds a zero byte; without it the string would end
    // after "new".
    EXPECT_EQ(writeFileReplacing(path, std::string("new\0data", 8)), std::nullopt);

    EXPECT_EQ(readFile(victim), "keep");
    // symlink_status does not follow links, so this fails if the link itself was renamed to
    // flash.bin.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path)));
    EXPECT_EQ(readFile(path), std::string("new\0data", 8));
    EXPECT_EQ(entriesIn(dir_), (std::vector<std::string>{"flash.bin", "flash.bin.tmp", "victim"}));
}

}  // namespace
}  // namespace kelvarin::testing
