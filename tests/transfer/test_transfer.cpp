/*
 * Drives a firmware transfer over a fake serial port and a clock moved by hand, checking the bytes
 * sent, the shared session state, the log and the report. start() hands over an image, reply()
 * puts bytes on the port and runs one tick, and sent() takes what was written since it was last
 * called. In the tick-driven tests the pump cuts arriving bytes into replies for the step, while
 * the single-call tests put a reply in RxData and call the step directly. The failure tests end in
 * one shared check that the session is idle and the port closed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <vector>

#include "CoreFixture.h"
#include "core/Hex.h"
#include "link/Frames.h"

namespace kelvarin::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kBlock = 64;
const std::string kUpdateRequest("\x40\x11", 2);
const std::string kEndFrame("\x03\x0A\x07\x80", 4);
// The explicit length keeps the zero bytes, which a plain C string would end at. The first byte
// counts those after it, here 3.
const std::string kAccept("\x03\x00\x00\x00", 4);
const std::string kReject("\x03\x00\x00\xF0", 4);

std::string blankBlock() {
    return std::string(kBlock, '\xFF');
}
// Within a block no two bytes are equal, since 7 is odd and only 64 multiples of it are taken
// modulo 256, so a swapped or shifted chunk shows. Seed 1 starts 31, 38, 45.
std::string patternBlock(int seed) {
    std::string block(kBlock, '\0');
    for (int i = 0; i < kBlock; ++i) {
        block[static_cast<size_t>(i)] = static_cast<char>((seed * 31 + i * 7) & 0xFF);
    }
    return block;
}

// The ten frames of a block, built independently of the code under test.
std::string blockFrames(int offset, const std::string& data) {
    // Read as unsigned char, a byte of 0x80 or more adds to the sum instead of lowering it. The
    // largest sum, 64 * 255 = 16320, fits the two bytes it is sent in.
    int sum = 0;
    for (unsigned char byte : data) {
        sum += byte;
    }
    // Each frame starts with the count of bytes after it, 6 here. The offset goes low byte first:
    // 128 becomes 80 00 and 0xF7C0 becomes C0 F7.
    std::string wire = {'\x06',
                        '\x0A',
                        '\x07',
                        '\x01',
                        static_cast<char>(offset & 0xFF),
                        static_cast<char>(offset >> 8),
                        '\x40'};
    // Eight frames of 11 bytes, each carrying 8 data bytes. With the 7-byte opening frame and the
    // 6-byte closing one, a block takes 101 bytes on the wire.
    for (int i = 0; i < kBlock; i += 8) {
        wire += std::string("\x0A\x0A\x07", 3) + data.substr(static_cast<size_t>(i), 8);
    }
    wire += std::string{
        '\x05', '\x0A', '\x07', '\x02', static_cast<char>(sum & 0xFF), static_cast<char>(sum >> 8)};
    return wire;
}

class TransferTest : public LinkFixture {
  protected:
    void SetUp() override { openPort(); }

    // An image of 992 blocks where `blocks` maps block index to content.
    static std::string flashImage(const std::map<int, std::string>& blocks) {
        // 0xF800 is 63488 bytes, or 992 * 64. Blocks not listed stay at 0xFF, which counts as
        // blank.
        std::string image(0xF800, '\xFF');
        for (const auto& [index, data] : blocks) {
            // The content must be exactly kBlock long; any other length would change the image's
            // size and shift the blocks after it.
            image.replace(static_cast<size_t>(index * kBlock), kBlock, data);
        }
        return image;
    }
    // "new firmware" hands the converted image over once the device has answered.
    void start(const std::string& image) { step.startUpdate(image, "firmware.hex", "temp.bin"); }
    void start(const std::map<int, std::string>& blocks) { start(flashImage(blocks)); }
    // One tick of Timer1, whose transfer branch runs while a transfer runs.
    void tick() {
        // The end of a transfer resets TimerMode, so a tick after that does not reach the pump.
        if (session.state.TimerMode == kTimerModeTransfer) {
            pump.tick();
        }
    }
    // The device sends `bytes`; one timer tick follows.
    void reply(const std::string& bytes) {
        serial.arrive(bytes);
        tick();
    }
    // Clears as it reads, so each check sees only the bytes written since the one before. Tests
    // that need the whole exchange in order read serial.written instead.
    std::string sent() {
        std::string bytes = serial.written;
        serial.written.clear();
        return bytes;
    }
    std::string logText() const { return window.Rich.text(); }
    // The line stays quiet for `quiet`; one tick follows.
    void quietFor(std::chrono::milliseconds quiet) {
        // The clock moves first, so the tick sees the whole silence.
        clock.time += quiet;
        tick();
    }
    int16_t flashState() const { return session.state.FlashState; }

    // Declared before pump, which is built with it: members are constructed in the order of
    // declaration.
    TransferStep step{session, io, connection};
    ReceivePump pump{session, io, step};
};

TEST_F(TransferTest, StartLogsThenSendsTheBareUpdateRequestAndStartsTheTimer) {
    // Runs inside the write itself, so it proves that both log lines were there before the request
    // went out. It checks the first write only.
    serial.onWrite = [this](const std::string&) {
        EXPECT_EQ(lines(), (std::vector<std::string>{"Open socket...", "Wait for ack..."}));
        serial.onWrite = nullptr;
    };
    start({{0, patternBlock(1)}, {3, patternBlock(3)}});
    EXPECT_EQ(sent(), kUpdateRequest);
    EXPECT_EQ(flashState(), AwaitFirstReply);
    EXPECT_EQ(session.state.TimerMode, 20);
    EXPECT_EQ(window.Timer1.interval(), 2);
    EXPECT_TRUE(window.Timer1.isEnabled());
    EXPECT_TRUE(step.imageIsOpen());
    // Two of the 992 blocks hold data; blank ones are not counted.
    EXPECT_EQ(step.report().blocksToSend, 2);
    EXPECT_EQ(step.report().hexFile, "firmware.hex");
}

// One call of the step, reached by the calls before it: what it sends, where it goes, what it
// returns. The step's input is the reply the pump took (RxData).
struct StepCase {
    const char* name;  // what the call does, in words
    std::string image;
    std::vector<std::string> before;  // the replies of the calls that lead to it
    std::string rxData;               // the reply the call sees
    std::string expectedWire;
    int16_t nextState;
    // The cases expect kCallAgain where the next state is ReadBlock, as reading on needs no new
    // reply, and kWaitForReply elsewhere.
    int16_t result;
    std::string logAdded;
};

void PrintTo(const StepCase& step, std::ostream* out) {
    *out << step.name;
}

class TransferCallTest : public TransferTest {
  protected:
    // Goes round the pump, so the step runs exactly once and a kCallAgain result is returned to
    // the test instead of being acted on.
    int16_t call(const std::string& rxData) {
        session.state.RxData = rxData;
        return step.BinFlashFileRead("");
    }
};

// The fixture already brings gtest's Test base. WithParamInterface adds only the parameter, where
// TestWithParam would bring in a second Test.
class TransferStepTest : public TransferCallTest, public ::testing::WithParamInterface<StepCase> {};

TEST_P(TransferStepTest, OneCallSendsAndMoves) {
    const StepCase& c = GetParam();
    start(c.image);
    for (const std::string& earlier : c.before) {
        call(earlier);
    }
    // Drops the bytes sent by start() and the leading calls, so that only the call under test is
    // compared.
    sent();
    // The log only grows here, so the text past this size is what the one call added.
    const size_t logged = logText().size();

    const int16_t result = call(c.rxData);

    // Compared as hex dumps, so that a mismatch in binary frames can be read in the failure
    // message.
    EXPECT_EQ(HexDump(sent()), HexDump(c.expectedWire));
    EXPECT_EQ(flashState(), c.nextState);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(logText().substr(logged), c.logAdded);
}

// Block 0 and block 2 carry data, block 1 is blank.
const std::string kThreeBlocks = patternBlock(0) + blankBlock() + patternBlock(2);
// Beside the blank sum 16320: one below it, and the other end of the range.
const std::string kOneBelowBlank = std::string(kBlock - 1, '\xFF') + '\xFE';
const std::string kAllZero(kBlock, '\0');
// The payload of kAccept without its length byte, which is the form the step sees in RxData.
const std::string kAck("\x00\x00\x00", 3);
const std::string kRejection("\x00\x00\xF0", 3);

// For kThreeBlocks, the first kAck answers the request and sends block 0, the second accepts it,
// the third sends block 2 at offset 2 * 64 = 128, and the fourth accepts that, leaving only the
// end. A block's reply is judged by its third byte: 0xEF still accepts and 0xF0 rejects. A reply
// too short to have that byte accepts as well. After a rejection the next reply only triggers the
// resend, so its content does not matter.
INSTANTIATE_TEST_SUITE_P(
    Steps, TransferStepTest,
    ::testing::Values(
        StepCase{"AnyAnswerToTheRequestSendsBlockZero",
                 kThreeBlocks,
                 {},
                 std::string("\x00\x00\xFF", 3),
                 blockFrames(0, patternBlock(0)),
                 AwaitBlockReply,
                 kWaitForReply,
                 "Ack received...\r\nread & send bin file...\r\n \r\n."},
        StepCase{"BlockOneBelowBlankIsSent",
                 kOneBelowBlank + blankBlock(),
                 {},
                 kAck,
                 blockFrames(0, kOneBelowBlank),
                 AwaitBlockReply,
                 kWaitForReply,
                 "Ack received...\r\nread & send bin file...\r\n \r\n."},
        StepCase{"AllZeroBlockIsSent",
                 kAllZero + blankBlock(),
                 {},
                 kAck,
                 blockFrames(0, kAllZero),
                 AwaitBlockReply,
                 kWaitForReply,
                 "Ack received...\r\nread & send bin file...\r\n \r\n."},
        StepCase{"RejectedBlockWaitsForTheNextReplyToBeResent",
                 kThreeBlocks,
                 {kAck},
                 kRejection,
                 "",
                 SendBlock,
                 kWaitForReply,
                 "r"},
        StepCase{"AcceptedBlockThenTheBlankBlockSkipped",
                 kThreeBlocks,
                 {kAck},
                 std::string("\x00\x00\xEF", 3),
                 "",
                 ReadBlock,
                 kCallAgain,
                 "k"},
        StepCase{"ShortReplyAcceptsTheBlock",
                 kThreeBlocks,
                 {kAck},
                 std::string("\x00", 1),
                 "",
                 ReadBlock,
                 kCallAgain,
                 "k"},
        StepCase{
            "EmptyReplyAcceptsTheBlock", kThreeBlocks, {kAck}, "", "", ReadBlock, kCallAgain, "k"},
        StepCase{"NextBlockReadAndSent",
                 kThreeBlocks,
                 {kAck, kAck},
                 kAck,
                 blockFrames(128, patternBlock(2)),
                 AwaitBlockReply,
                 kWaitForReply,
                 "."},
        StepCase{"BlankLastBlockLeavesTheEndToAQuietLine",
                 patternBlock(0) + blankBlock(),
                 {kAck},
                 kAck,
                 "",
                 AwaitQuietLine,
                 kWaitForReply,
                 "k"},
        StepCase{"LastBlockAcceptedWithoutAMarkTheEndWaitsForAQuietLine",
                 kThreeBlocks,
                 {kAck, kAck, kAck},
                 kAck,
                 "",
                 AwaitQuietLine,
                 kWaitForReply,
                 ""},
        StepCase{"RejectedBlockResentOnTheNextReplyWhateverItHolds",
                 kThreeBlocks,
                 {kAck, kRejection},
                 std::string("\x00\x00\xFF", 3),
                 blockFrames(0, patternBlock(0)),
                 AwaitBlockReply,
                 kWaitForReply,
                 "."}),
    [](const auto& info) { return std::string(info.param.name); });

// FlashState is shared with "new firmware"; a value outside the table changes nothing.
TEST_F(TransferCallTest, UnknownStateDoesNothing) {
    start(kThreeBlocks);
    sent();
    session.state.FlashState = 7;
    EXPECT_EQ(call(kAck), kWaitForReply);
    EXPECT_EQ(sent(), "");
    EXPECT_EQ(flashState(), 7);
}

TEST_F(TransferTest, WholeUpdateSkipsBlankBlocksWithinOneTick) {
    // Block 991 is the last one, at 991 * 64 = 63424 = 0xF7C0, so both offset bytes are above 0x7F
    // and a sign error in either would show.
    start({{0, patternBlock(1)}, {991, patternBlock(2)}});
    sent();
    reply(kAccept);  // the answer to the update request
    EXPECT_EQ(HexDump(sent()), HexDump(blockFrames(0, patternBlock(1))));
    reply(kAccept);  // 990 blank blocks pass, then the last one goes out
    EXPECT_EQ(HexDump(sent()), HexDump(blockFrames(0xF7C0, patternBlock(2))));
    reply(kAccept);
    // The last acceptance does not release the end frame; a quiet line does. The clock has not
    // moved since the start, so the reply waits are zero and the shortest settle applies.
    quietFor(kShortestSettle);
    EXPECT_EQ(sent(), kEndFrame);
    // One "k" stands for the accepted block 0, however many blank blocks follow, and the last
    // block adds none.
    EXPECT_EQ(lines(), (std::vector<std::string>{"Open socket...", "Wait for ack...",
                                                 "Ack received...", "read & send bin file...", " ",
                                                 ".k. ", "End...", "SERIAL CHANNEL CLOSED"}));
    EXPECT_FALSE(serial.isOpen());
    EXPECT_FALSE(window.Timer1.isEnabled());
    EXPECT_EQ(window.Timer1.interval(), 0);
    EXPECT_EQ(session.state.TimerMode, 0);
    EXPECT_FALSE(step.imageIsOpen());
    EXPECT_EQ(step.report().outcome, TransferReport::Outcome::Done);
    EXPECT_EQ(step.report().blocksSent, 2);
    EXPECT_EQ(step.report().blocksToSend, 2);
}

TEST_F(TransferTest, AllBlankImageSendsOnlyTheRequestAndTheEndFrame) {
    // The type is spelled out because bare braces would fit both overloads of start().
    start(std::map<int, std::string>{});
    reply(kAccept);
    quietFor(kShortestSettle);
    EXPECT_EQ(serial.written, kUpdateRequest + kEndFrame);
    EXPECT_EQ(lines(), (std::vector<std::string>{"Open socket...", "Wait for ack...",
                                                 "Ack received...", "read & send bin file...", " ",
                                                 " ", "End...", "SERIAL CHANNEL CLOSED"}));
}

TEST_F(TransferTest, RejectedBlockIsResentAfterTheNextReplyWhateverItHolds) {
    start({{5, patternBlock(5)}});
    sent();
    reply(kAccept);
    const std::string frames = sent();
    EXPECT_EQ(HexDump(frames), HexDump(blockFrames(5 * kBlock, patternBlock(5))));
    reply(kReject);
    EXPECT_EQ(sent(), "") << "nothing goes out on the rejection itself";
    // Two rejections arrive but the report counts one resend, as the second served only as the
    // trigger.
    reply(kReject);  // the further reply is not examined
    EXPECT_EQ(sent(), frames);
    reply(kAccept);
    quietFor(kShortestSettle);
    EXPECT_EQ(sent(), kEndFrame);
    EXPECT_NE(logText().find(".r.k \r\nEnd..."), std::string::npos);
    EXPECT_EQ(step.report().resends, 1);
}

TEST_F(TransferTest, TwoFramesInOnePollAreHandledOverTwoTicks) {
    start({{0, patternBlock(1)}, {1, patternBlock(2)}});
    reply(kAccept);
    sent();
    // Both frames are waiting at the first tick, which takes the rejection and leaves the
    // acceptance whole in SerBuffer. The second tick finds it there with nothing new arriving, and
    // it sets off the resend.
    serial.arrive(kReject + kAccept);
    tick();
    EXPECT_EQ(flashState(), SendBlock);
    EXPECT_EQ(session.state.SerBuffer, kAccept);
    tick();
    EXPECT_EQ(HexDump(sent()), HexDump(blockFrames(0, patternBlock(1))));
}

TEST_F(TransferTest, FrameCutInTwoIsUsedOnlyWhenWhole) {
    start({{0, patternBlock(1)}, {1, patternBlock(2)}});
    reply(kAccept);
    sent();
    // Delivers the length byte 3 and one of the three payload bytes. Another 900 ms stays well
    // within the 5 s limit, so the step must neither use the piece nor give up.
    reply(kReject.substr(0, 2));
    clock.time += std::chrono::milliseconds(900);
    tick();
    EXPECT_EQ(flashState(), AwaitBlockReply) << "a cut-off frame is no acknowledgement";
    reply(kReject.substr(2));
    EXPECT_EQ(flashState(), SendBlock) << "the whole frame rejects the block";
    EXPECT_EQ(session.state.SerBuffer, "") << "no late byte is left to read as a length byte";
}

TEST_F(TransferTest, TickWithNothingArrivedPollsOnceAndCallsNothing) {
    start({{0, patternBlock(1)}});
    // Only the difference is compared, so polls made while starting do not matter.
    const long polls = serial.polls;
    tick();
    EXPECT_EQ(serial.polls, polls + 1);
    EXPECT_EQ(flashState(), AwaitFirstReply);
}

// A transfer that cannot finish ends: the port closes, nothing more is sent.
class TransferFailureTest : public TransferTest {
  protected:
    // Needs the test to have brought the transfer to its end already. The text of why is matched
    // whole, in the log as well as in the report.
    void expectFailed(const std::string& why, FailureReason reason) {
        EXPECT_EQ(session.state.TimerMode, 0);
        EXPECT_EQ(flashState(), Idle);
        EXPECT_FALSE(window.Timer1.isEnabled());
        EXPECT_FALSE(step.imageIsOpen());
        EXPECT_FALSE(serial.isOpen());
        EXPECT_EQ(serial.written.find(kEndFrame), std::string::npos);
        // The failure, then what was still pending (flushed and shown), then the closing.
        const std::vector<std::string> log = lines();
        const auto failure =
            std::find(log.begin(), log.end(),
                      "UPDATE FAILED: " + why + " - the device was not fully updated");
        // Guards the iterator arithmetic below. An ASSERT leaves only this helper, so the calling
        // test carries on with its own checks.
        ASSERT_NE(failure, log.end()) << logText();
        // The count includes the failure line itself. With one stray byte it reaches 4: the
        // failure, "1 bytes flushed: ", "00" and the closing line.
        EXPECT_LE(log.end() - failure, 4);
        EXPECT_EQ(log.back(), "SERIAL CHANNEL CLOSED");
        EXPECT_EQ(step.report().outcome, TransferReport::Outcome::Failed);
        EXPECT_EQ(step.report().failure, why);
        EXPECT_EQ(step.report().reason, reason);
    }
};

TEST_F(TransferFailureTest, SilentDeviceTimesOutAfterFiveSeconds) {
    start({{0, patternBlock(1)}});
    reply(kAccept);
    // 4999 ms without a reply is still allowed, and the one added below makes 5000, so the limit
    // is reached at exactly 5 s.
    clock.time += std::chrono::milliseconds(4999);
    tick();
    EXPECT_EQ(session.state.TimerMode, 20);
    clock.time += std::chrono::milliseconds(1);
    tick();
    expectFailed("no reply from the device for 5 s", FailureReason::ReplyTimeout);
}

TEST_F(TransferFailureTest, TenRejectionsInARowEndTheTransfer) {
    start({{0, patternBlock(1)}});
    reply(kAccept);
    // Each round is a rejection and the reply that triggers the resend. That reply is not
    // examined, so an acceptance there does not break the run of rejections. Nine rounds give nine
    // resends, and the tenth rejection ends the transfer without another.
    for (int i = 0; i < 9; ++i) {
        reply(kReject);
        reply(kAccept);
    }
    EXPECT_EQ(session.state.TimerMode, 20);
    reply(kReject);
    expectFailed("the block at 0x0000 was rejected 10 times in a row", FailureReason::Rejected);
    EXPECT_EQ(step.report().resends, 9);
}

TEST_F(TransferFailureTest, LostPortEndsTheTransfer) {
    start({{0, patternBlock(1)}});
    reply(kAccept);
    serial.unplug("/dev/ttyUSB0: device disconnected");
    tick();
    expectFailed("the port was lost (/dev/ttyUSB0: device disconnected)", FailureReason::PortLost);
}

TEST_F(TransferFailureTest, ImageThatIsNotWholeBlocksFailsBeforeTheRequest) {
    // An empty image divides evenly into blocks, so it needs a refusal of its own; 100 bytes is
    // one block and 36 left over.
    for (const std::string& image : {std::string(), std::string(100, '\x01')}) {
        // The failure of the first image closed the port, so the second needs it open again.
        openPort();
        // A fresh log keeps the first image's failure line from satisfying the check on the
        // second.
        window.Rich = FakeLogView();
        start(image);
        expectFailed("no converted image of whole 64-byte blocks to send",
                     FailureReason::ImageFile);
        EXPECT_EQ(serial.written, "");
    }
}

TEST_F(TransferFailureTest, FrameThatNeverCompletesFailsAfterFiveSeconds) {
    start({{0, patternBlock(1)}});
    reply(kAccept);
    reply(kAccept.substr(0, 2));
    clock.time += kReplyTimeout;
    tick();
    expectFailed("the device's reply stopped after 1 of its 3 bytes for 5 s",
                 FailureReason::ReplyTimeout);
}

// The device's stray byte would be read as an empty reply, an acknowledgement,
// and every reply after it one block late.
TEST_F(TransferFailureTest, StrayByteWithTheAnswerFailsBeforeAnyBlock) {
    start({{0, patternBlock(1)}, {1, patternBlock(2)}});
    sent();
    // Five bytes arrive at once: a whole 4-byte answer and one more. The extra byte is still
    // unread when block 0 is due, so the block is held back and the byte appears as 00 among the
    // flushed ones.
    reply(kAccept + std::string(1, '\0'));
    EXPECT_EQ(sent(), "");
    expectFailed("the device's replies are out of step with the blocks (1 unexpected byte)",
                 FailureReason::OutOfStep);
    EXPECT_NE(logText().find("1 bytes flushed: \r\n00\r\nSERIAL CHANNEL CLOSED"),
              std::string::npos);
}

TEST_F(TransferFailureTest, StrayByteAfterTheFirstBlockIsCaughtBeforeTheEndFrame) {
    start({{0, patternBlock(1)}, {1, patternBlock(2)}});
    reply(kAccept);
    reply(std::string(1, '\0'));  // taken for block 0's reply
    reply(kAccept);               // block 0's real reply, taken for block 1's
    clock.time += std::chrono::milliseconds(5);
    // By now both blocks count as accepted and the step is waiting for a quiet line. These four
    // bytes break the silence, so the update fails instead of sending the end frame.
    reply(std::string("\x03\x40\x00\xFF", 4));  // block 1's rejection, still on its way
    expectFailed("the device's replies are out of step with the blocks (4 unexpected bytes)",
                 FailureReason::OutOfStep);
}

TEST_F(TransferFailureTest, BytesWaitingWhenTheNextBlockIsDueFailTheUpdate) {
    start({{0, patternBlock(1)}, {1, patternBlock(2)}});
    reply(kAccept);
    sent();
    // The first frame accepts block 0, and the second is left over when block 1 is due, hence 4
    // unexpected bytes. After a rejection a waiting frame is used for the resend instead, as in
    // TwoFramesInOnePollAreHandledOverTwoTicks.
    reply(kAccept + kAccept);
    EXPECT_EQ(sent(), "");
    expectFailed("the device's replies are out of step with the blocks (4 unexpected bytes)",
                 FailureReason::OutOfStep);
}

TEST_F(TransferFailureTest, LineThatHangsUpAsTheEndFrameGoesOutIsNotDone) {
    start({{0, patternBlock(1)}});
    reply(kAccept);
    reply(kAccept);
    serial.onWrite = [this](const std::string& written) {
        // The size test comes first because the subtraction after it would wrap on a shorter
        // string. Comparing the tail finds the end frame even when other bytes stand before it.
        if (written.size() >= kEndFrame.size() &&
            written.compare(written.size() - kEndFrame.size(), kEndFrame.size(), kEndFrame) == 0) {
            serial.unplug("/dev/ttyUSB0: device disconnected");
        }
    };
    quietFor(kShortestSettle);
    EXPECT_EQ(session.state.TimerMode, 0);
    const std::vector<std::string> log = lines();
    // Keeps the index below from wrapping when the log is too short.
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2],
              "UPDATE FAILED: the port was lost (/dev/ttyUSB0: device disconnected) as the end "
              "frame went out - the device was not fully updated");
    EXPECT_EQ(step.report().outcome, TransferReport::Outcome::Failed);
    EXPECT_EQ(step.report().reason, FailureReason::PortLost);
}

// The report of a new transfer carries nothing of the last one's failure.
TEST_F(TransferFailureTest, UpdateDoneAfterAFailedOneHasNoReason) {
    start({{0, patternBlock(1)}});
    reply(kAccept);
    serial.unplug("/dev/ttyUSB0: device disconnected");
    tick();
    // Makes sure that a reason was set, or finding none at the end would prove nothing.
    ASSERT_EQ(step.report().reason, FailureReason::PortLost);
    openPort();
    start({{0, patternBlock(1)}});
    reply(kAccept);
    reply(kAccept);
    quietFor(kShortestSettle);
    EXPECT_EQ(step.report().outcome, TransferReport::Outcome::Done);
    EXPECT_EQ(step.report().failure, "");
    EXPECT_EQ(step.report().reason, std::nullopt);
}

// The end frame waits until a reply still on its way would have come: twice
// the longest wait for a block's reply, never less than the shortest settle.
TEST_F(TransferTest, EndFrameWaitsForAQuietLineScaledToTheReplies) {
    start({{0, patternBlock(1)}, {1, patternBlock(2)}});
    reply(kAccept);
    // Block 0 is answered after 30 ms and block 1 after 4. The longest wait counts and not the
    // latest, so the line must stay quiet for 2 * 30 = 60 ms: nothing goes out at 59, and the end
    // frame does at 60. The silence adds up over both ticks.
    clock.time += std::chrono::milliseconds(30);
    reply(kAccept);
    clock.time += std::chrono::milliseconds(4);
    reply(kAccept);
    sent();
    quietFor(std::chrono::milliseconds(59));
    EXPECT_EQ(sent(), "");
    EXPECT_EQ(flashState(), AwaitQuietLine);
    quietFor(std::chrono::milliseconds(1));
    EXPECT_EQ(sent(), kEndFrame);
    EXPECT_EQ(step.report().outcome, TransferReport::Outcome::Done);
}

// Every report carries the time since the update request, by the core's clock, so that no
// front end keeps a clock of its own.
TEST_F(TransferTest, ReportsCarryTheTimeSinceTheRequestByTheCoresClock) {
    // One list for all three callbacks, so the order of the reports is checked along with their
    // times.
    struct Seconds : TransferObserver {
        void transferStarted(const TransferReport& r) override { seen.push_back(r.seconds); }
        void transferProgress(const TransferReport& r) override { seen.push_back(r.seconds); }
        void transferEnded(const TransferReport& r) override { seen.push_back(r.seconds); }
        std::vector<double> seen;
    } observer;
    step.setObserver(&observer);
    start({{0, patternBlock(1)}, {1, patternBlock(2)}});
    clock.time += std::chrono::milliseconds(250);
    reply(kAccept);
    clock.time += std::chrono::milliseconds(500);
    reply(kAccept);
    clock.time += std::chrono::milliseconds(250);
    reply(kAccept);
    // The longest reply took 500 ms, so a second of quiet is just enough to end the transfer.
    quietFor(std::chrono::milliseconds(1000));
    // The start reports 0.0, the two blocks going out 0.25 and 0.75, and the end 2.0. The last
    // acceptance, at 1.0, brings no report. These fractions are exact in a double, so plain
    // equality works.
    EXPECT_EQ(observer.seen, (std::vector<double>{0.0, 0.25, 0.75, 2.0}));
    EXPECT_EQ(step.report().seconds, 2.0);
}

TEST(BinString2Test, LowByteFirst) {
    EXPECT_EQ(BinString2(0), std::string("\x00\x00", 2));
    EXPECT_EQ(BinString2(256), std::string("\x00\x01", 2));
    // The offset of block 991. Below it, 16319 is the sum of 63 bytes of 0xFF and one of 0xFE: 63
    // * 255 + 254 = 0x3FBF, sent as BF 3F.
    EXPECT_EQ(BinString2(0xF7C0), std::string("\xC0\xF7", 2));
    EXPECT_EQ(BinString2(16319), std::string("\xBF\x3F", 2));
}

}  // namespace
}  // namespace kelvarin::testing
