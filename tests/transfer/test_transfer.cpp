#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "CoreFixture.h"
#include "core/Hex.h"
#include "link/Frames.h"

namespace kelvarin::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kBlock = 64;
const std::string kUpdateRequest("\x40\x11", 2);
const std::string kEndFrame("\x03\x0A\x07\x80", 4);
const std::string kAccept("\x03\x00\x00\x00", 4);
const std::string kReject("\x03\x00\x00\xF0", 4);

std::string blankBlock() {
    return std::string(kBlock, '\xFF');
}
std::string patternBlock(int seed) {
    std::string block(kBlock, '\0');
    for (int i = 0; i < kBlock; ++i) {
        block[static_cast<size_t>(i)] = static_cast<char>((seed * 31 + i * 7) & 0xFF);
    }
    return block;
}

// The ten frames of a block, built independently of the code under test.
std::string blockFrames(int offset, const std::string& data) {
    int sum = 0;
    for (unsigned char byte : data) {
        sum += byte;
    }
    std::string wire = {'\x06',
                        '\x0A',
                        '\x07',
                        '\x01',
                        static_cast<char>(offset & 0xFF),
                        static_cast<char>(offset >> 8),
                        '\x40'};
    for (int i = 0; i < kBlock; i += 8) {
        wire += std::string("\x0A\x0A\x07", 3) + data.substr(static_cast<size_t>(i), 8);
    }
    wire += std::string{
        '\x05', '\x0A', '\x07', '\x02', static_cast<char>(sum & 0xFF), static_cast<char>(sum >> 8)};
    return wire;
}

class TransferTest : public CoreFixture {
  protected:
    void SetUp() override { serial.setPortOpen(true); }

    // What the conversion leaves for the transfer.
    void writeImage(const std::string& image) {
        state().FlashImage = image;
        state().FlashSize = static_cast<int32_t>(image.size());
    }
    // An image of 992 blocks where `blocks` maps block index to content.
    void writeFlashImage(const std::map<int, std::string>& blocks) {
        std::string image(0xF800, '\xFF');
        for (const auto& [index, data] : blocks) {
            image.replace(static_cast<size_t>(index * kBlock), kBlock, data);
        }
        writeImage(image);
    }
    void start() {
        state().FlashState = 0;
        transfer().BinFlashFileRead("temp.bin");
    }
    // The device sends `bytes`; one timer tick follows.
    void reply(const std::string& bytes) {
        serial.arrive(bytes);
        core.tickTimer1();
    }
    std::string sent() {
        std::string bytes = serial.written;
        serial.written.clear();
        return bytes;
    }
    std::string logText() const { return window.Rich.text(); }
    // The line stays quiet for `quiet`; one tick follows.
    void quietFor(std::chrono::milliseconds quiet) {
        clock.time += quiet;
        core.tickTimer1();
    }
    bool imageClosed() { return state().FileNum.str().empty(); }
};

TEST_F(TransferTest, StartLogsThenSendsTheBareUpdateRequestAndStartsTheTimer) {
    writeFlashImage({{0, patternBlock(1)}});
    serial.onWrite = [this](const std::string&) {
        EXPECT_EQ(lines(), (std::vector<std::string>{"Open socket...", "Wait for ack..."}));
        serial.onWrite = nullptr;
    };
    start();
    EXPECT_EQ(sent(), kUpdateRequest);
    EXPECT_EQ(state().FlashState, AwaitFirstReply);
    EXPECT_EQ(state().TimerMode, 20);
    EXPECT_EQ(window.Timer1.interval(), 2);
    EXPECT_TRUE(window.Timer1.isEnabled());
    EXPECT_EQ(state().FileLen, 0xF800);
}

// One call of the step from a given state: what it sends, where it goes, what it returns.
struct StepCase {
    const char* name;  // what the call does, in words
    int16_t entryState;
    int32_t filePos;     // next block to read
    int32_t fileLen;     // as taken at the start
    std::string rxData;  // the reply the call sees
    std::string expectedWire;
    int16_t nextState;
    int16_t result;
    std::string logAdded;
};

void PrintTo(const StepCase& step, std::ostream* out) {
    *out << step.name;
}

class TransferStepTest : public TransferTest, public ::testing::WithParamInterface<StepCase> {};

// The image: block 0 and block 2 carry data, block 1 is blank.
TEST_P(TransferStepTest, OneCallSendsAndMoves) {
    const StepCase& c = GetParam();
    writeImage(patternBlock(0) + blankBlock() + patternBlock(2));
    start();
    sent();
    window.Rich = FakeLogView();
    AppState& st = state();
    st.FlashState = c.entryState;
    st.FilePos = c.filePos;
    st.FileLen = c.fileLen;
    st.FileNum.seekg(c.filePos);
    st.BlockStart = c.filePos - kBlock;
    st.BlockData = patternBlock(0);  // the block sent last, for a resend
    st.RxData = c.rxData;

    const int16_t result = transfer().BinFlashFileRead("");

    EXPECT_EQ(HexDump(sent()), HexDump(c.expectedWire)) << c.name;
    EXPECT_EQ(st.FlashState, c.nextState) << c.name;
    EXPECT_EQ(result, c.result) << c.name;
    EXPECT_EQ(logText().substr(0, c.logAdded.size()), c.logAdded) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Steps, TransferStepTest,
    ::testing::Values(
        StepCase{"AnyAnswerToTheRequestSendsBlockZero", AwaitFirstReply, 0, 192,
                 std::string("\x00\x00\xFF", 3), blockFrames(0, patternBlock(0)), AwaitBlockReply,
                 kWaitForReply, "Ack received...\r\nread & send bin file...\r\n \r\n."},
        StepCase{"RejectedBlockWaitsForTheNextReplyToBeResent", AwaitBlockReply, 64, 192,
                 std::string("\x00\x00\xF0", 3), "", SendBlock, kWaitForReply, "r"},
        StepCase{"AcceptedBlockThenBlankBlockSkipped", AwaitBlockReply, 64, 192,
                 std::string("\x00\x00\xEF", 3), "", ReadBlock, kCallAgain, "k"},
        StepCase{"ShortReplyAcceptsTheBlock", AwaitBlockReply, 64, 192, std::string("\x00", 1), "",
                 ReadBlock, kCallAgain, "k"},
        StepCase{"NextBlockReadAndSent", ReadBlock, 128, 192, "", blockFrames(128, patternBlock(2)),
                 AwaitBlockReply, kWaitForReply, "."},
        StepCase{"BlankBlockWithMoreToComeSkipped", ReadBlock, 64, 192, "", "", ReadBlock,
                 kCallAgain, ""},
        StepCase{"BlankLastBlockLeavesTheEndToAQuietLine", ReadBlock, 64, 128, "", "",
                 AwaitQuietLine, kWaitForReply, ""},
        StepCase{"LastBlockAcceptedWithoutAMarkTheEndWaitsForAQuietLine", AwaitBlockReply, 192, 192,
                 kAccept.substr(1), "", AwaitQuietLine, kWaitForReply, ""},
        StepCase{"RejectedBlockResentOnTheNextReply", SendBlock, 64, 192,
                 std::string("\x00\x00\xFF", 3), blockFrames(0, patternBlock(0)), AwaitBlockReply,
                 kWaitForReply, "."},
        StepCase{"UnknownStateDoesNothing", 7, 64, 192, "", "", 7, kWaitForReply, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TransferTest, WholeUpdateSkipsBlankBlocksWithinOneTick) {
    writeFlashImage({{0, patternBlock(1)}, {991, patternBlock(2)}});
    start();
    sent();
    reply(kAccept);  // the answer to the update request
    EXPECT_EQ(HexDump(sent()), HexDump(blockFrames(0, patternBlock(1))));
    reply(kAccept);  // 990 blank blocks pass, then the last one goes out
    EXPECT_EQ(HexDump(sent()), HexDump(blockFrames(0xF7C0, patternBlock(2))));
    reply(kAccept);
    quietFor(kShortestSettle);
    EXPECT_EQ(sent(), kEndFrame);
    EXPECT_EQ(lines(), (std::vector<std::string>{"Open socket...", "Wait for ack...",
                                                 "Ack received...", "read & send bin file...", " ",
                                                 ".k. ", "End...", "SERIAL CHANNEL CLOSED"}));
    EXPECT_FALSE(serial.portOpen());
    EXPECT_FALSE(window.Timer1.isEnabled());
    EXPECT_EQ(window.Timer1.interval(), 0);
    EXPECT_EQ(state().TimerMode, 0);
    EXPECT_TRUE(imageClosed());
    EXPECT_EQ(transfer().report().outcome, TransferReport::Outcome::Done);
    EXPECT_EQ(transfer().report().blocksSent, 2);
    EXPECT_EQ(transfer().report().blocksToSend, 2);
}

TEST_F(TransferTest, AllBlankImageSendsOnlyTheRequestAndTheEndFrame) {
    writeFlashImage({});
    start();
    reply(kAccept);
    quietFor(kShortestSettle);
    EXPECT_EQ(serial.written, kUpdateRequest + kEndFrame);
    EXPECT_EQ(lines(), (std::vector<std::string>{"Open socket...", "Wait for ack...",
                                                 "Ack received...", "read & send bin file...", " ",
                                                 " ", "End...", "SERIAL CHANNEL CLOSED"}));
}

TEST_F(TransferTest, RejectedBlockIsResentAfterTheNextReplyWhateverItHolds) {
    writeFlashImage({{5, patternBlock(5)}});
    start();
    sent();
    reply(kAccept);
    const std::string frames = sent();
    EXPECT_EQ(HexDump(frames), HexDump(blockFrames(5 * kBlock, patternBlock(5))));
    reply(kReject);
    EXPECT_EQ(sent(), "") << "nothing goes out on the rejection itself";
    reply(kReject);  // the further reply is not examined
    EXPECT_EQ(sent(), frames);
    reply(kAccept);
    quietFor(kShortestSettle);
    EXPECT_EQ(sent(), kEndFrame);
    EXPECT_NE(logText().find(".r.k \r\nEnd..."), std::string::npos);
    EXPECT_EQ(transfer().report().resends, 1);
}

TEST_F(TransferTest, TwoFramesInOnePollAreHandledOverTwoTicks) {
    writeFlashImage({{0, patternBlock(1)}, {1, patternBlock(2)}});
    start();
    reply(kAccept);
    sent();
    serial.arrive(kReject + kAccept);
    core.tickTimer1();
    EXPECT_EQ(state().FlashState, SendBlock);
    EXPECT_EQ(state().SerBuffer, kAccept);
    core.tickTimer1();
    EXPECT_EQ(HexDump(sent()), HexDump(blockFrames(0, patternBlock(1))));
}

TEST_F(TransferTest, FrameCutInTwoIsUsedOnlyWhenWhole) {
    writeFlashImage({{0, patternBlock(1)}, {1, patternBlock(2)}});
    start();
    reply(kAccept);
    sent();
    reply(kReject.substr(0, 2));
    clock.time += std::chrono::milliseconds(900);
    core.tickTimer1();
    EXPECT_EQ(state().FlashState, AwaitBlockReply) << "a cut-off frame is no acknowledgement";
    reply(kReject.substr(2));
    EXPECT_EQ(state().FlashState, SendBlock) << "the whole frame rejects the block";
    EXPECT_EQ(state().SerBuffer, "") << "no late byte is left to read as a length byte";
}

TEST_F(TransferTest, TheImageSentIsTheOneConvertedWhenTheTransferStarted) {
    writeFlashImage({{0, patternBlock(1)}});
    start();
    writeFlashImage({{0, patternBlock(9)}});  // another conversion meanwhile
    reply(kAccept);
    EXPECT_EQ(HexDump(sent()), HexDump(kUpdateRequest + blockFrames(0, patternBlock(1))));
}

TEST_F(TransferTest, TickWithNothingArrivedPollsOnceAndCallsNothing) {
    writeFlashImage({{0, patternBlock(1)}});
    start();
    const long polls = serial.polls;
    core.tickTimer1();
    EXPECT_EQ(serial.polls, polls + 1);
    EXPECT_EQ(state().FlashState, AwaitFirstReply);
}

// A transfer that cannot finish ends: the port closes, nothing more is sent.
class TransferFailureTest : public TransferTest {
  protected:
    void expectFailed(const std::string& why) {
        EXPECT_EQ(state().TimerMode, 0);
        EXPECT_EQ(state().FlashState, Idle);
        EXPECT_FALSE(window.Timer1.isEnabled());
        EXPECT_TRUE(imageClosed());
        EXPECT_FALSE(serial.portOpen());
        EXPECT_EQ(serial.written.find(kEndFrame), std::string::npos);
        // The failure, then what was still pending (flushed and shown), then the closing.
        const std::vector<std::string> log = lines();
        const auto failure =
            std::find(log.begin(), log.end(),
                      "UPDATE FAILED: " + why + " - the device was not fully updated");
        ASSERT_NE(failure, log.end()) << logText();
        EXPECT_LE(log.end() - failure, 4);
        EXPECT_EQ(log.back(), "SERIAL CHANNEL CLOSED");
        EXPECT_EQ(transfer().report().outcome, TransferReport::Outcome::Failed);
    }
};

TEST_F(TransferFailureTest, SilentDeviceTimesOutAfterFiveSeconds) {
    writeFlashImage({{0, patternBlock(1)}});
    start();
    reply(kAccept);
    clock.time += std::chrono::milliseconds(4999);
    core.tickTimer1();
    EXPECT_EQ(state().TimerMode, 20);
    clock.time += std::chrono::milliseconds(1);
    core.tickTimer1();
    expectFailed("no reply from the device for 5 s");
}

TEST_F(TransferFailureTest, TenRejectionsInARowEndTheTransfer) {
    writeFlashImage({{0, patternBlock(1)}});
    start();
    reply(kAccept);
    for (int i = 0; i < 9; ++i) {
        reply(kReject);
        reply(kAccept);
    }
    EXPECT_EQ(state().TimerMode, 20);
    reply(kReject);
    expectFailed("the block at 0x0000 was rejected 10 times in a row");
    EXPECT_EQ(transfer().report().resends, 9);
}

TEST_F(TransferFailureTest, LostPortEndsTheTransfer) {
    writeFlashImage({{0, patternBlock(1)}});
    start();
    reply(kAccept);
    serial.unplug("/dev/ttyUSB0: device disconnected");
    core.tickTimer1();
    expectFailed("the port was lost (/dev/ttyUSB0: device disconnected)");
}

TEST_F(TransferFailureTest, ImageThatIsNotWholeBlocksFailsBeforeTheRequest) {
    for (const std::string& image : {std::string(), std::string(100, '\x01')}) {
        serial.setPortOpen(true);
        window.Rich = FakeLogView();
        writeImage(image);
        start();
        expectFailed("no converted image of whole 64-byte blocks to send");
        EXPECT_EQ(serial.written, "");
    }
}

TEST_F(TransferFailureTest, FrameThatNeverCompletesFailsAfterFiveSeconds) {
    writeFlashImage({{0, patternBlock(1)}});
    start();
    reply(kAccept);
    reply(kAccept.substr(0, 2));
    clock.time += kReplyTimeout;
    core.tickTimer1();
    expectFailed("the device's reply stopped after 1 of its 3 bytes for 5 s");
}

// The device's stray byte would be read as an empty reply, an acknowledgement,
// and every reply after it one block late.
TEST_F(TransferFailureTest, StrayByteWithTheAnswerFailsBeforeAnyBlock) {
    writeFlashImage({{0, patternBlock(1)}, {1, patternBlock(2)}});
    start();
    sent();
    reply(kAccept + std::string(1, '\0'));
    EXPECT_EQ(sent(), "");
    expectFailed("the device's replies are out of step with the blocks (1 unexpected byte)");
    EXPECT_NE(logText().find("1 bytes flushed: \r\n00\r\nSERIAL CHANNEL CLOSED"),
              std::string::npos);
}

TEST_F(TransferFailureTest, StrayByteAfterTheFirstBlockIsCaughtBeforeTheEndFrame) {
    writeFlashImage({{0, patternBlock(1)}, {1, patternBlock(2)}});
    start();
    reply(kAccept);
    reply(std::string(1, '\0'));  // taken for block 0's reply
    reply(kAccept);               // block 0's real reply, taken for block 1's
    clock.time += std::chrono::milliseconds(5);
    reply(std::string("\x03\x40\x00\xFF", 4));  // block 1's rejection, still on its way
    expectFailed("the device's replies are out of step with the blocks (4 unexpected bytes)");
}

TEST_F(TransferFailureTest, BytesWaitingWhenTheNextBlockIsDueFailTheUpdate) {
    writeFlashImage({{0, patternBlock(1)}, {1, patternBlock(2)}});
    start();
    reply(kAccept);
    sent();
    reply(kAccept + kAccept);
    EXPECT_EQ(sent(), "");
    expectFailed("the device's replies are out of step with the blocks (4 unexpected bytes)");
}

TEST_F(TransferFailureTest, LineThatHangsUpAsTheEndFrameGoesOutIsNotDone) {
    writeFlashImage({{0, patternBlock(1)}});
    start();
    reply(kAccept);
    reply(kAccept);
    serial.onWrite = [this](const std::string& written) {
        if (written.size() >= kEndFrame.size() &&
            written.compare(written.size() - kEndFrame.size(), kEndFrame.size(), kEndFrame) == 0) {
            serial.unplug("/dev/ttyUSB0: device disconnected");
        }
    };
    quietFor(kShortestSettle);
    EXPECT_EQ(state().TimerMode, 0);
    const std::vector<std::string> log = lines();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2],
              "UPDATE FAILED: the port was lost (/dev/ttyUSB0: device disconnected) as the end "
              "frame went out - the device was not fully updated");
    EXPECT_EQ(transfer().report().outcome, TransferReport::Outcome::Failed);
}

// The end frame waits until a reply still on its way would have come: twice
// the longest wait for a block's reply, never less than the shortest settle.
TEST_F(TransferTest, EndFrameWaitsForAQuietLineScaledToTheReplies) {
    writeFlashImage({{0, patternBlock(1)}, {1, patternBlock(2)}});
    start();
    reply(kAccept);
    clock.time += std::chrono::milliseconds(30);
    reply(kAccept);
    clock.time += std::chrono::milliseconds(4);
    reply(kAccept);
    sent();
    quietFor(std::chrono::milliseconds(59));
    EXPECT_EQ(sent(), "");
    EXPECT_EQ(state().FlashState, AwaitQuietLine);
    quietFor(std::chrono::milliseconds(1));
    EXPECT_EQ(sent(), kEndFrame);
    EXPECT_EQ(transfer().report().outcome, TransferReport::Outcome::Done);
}

TEST(BinString2Test, LowByteFirst) {
    EXPECT_EQ(BinString2(0), std::string("\x00\x00", 2));
    EXPECT_EQ(BinString2(256), std::string("\x00\x01", 2));
    EXPECT_EQ(BinString2(0xF7C0), std::string("\xC0\xF7", 2));
    EXPECT_EQ(BinString2(16319), std::string("\xBF\x3F", 2));
}

}  // namespace
}  // namespace kelvarin::testing
