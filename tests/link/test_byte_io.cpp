/*
 * Drives the byte-level reads, writes, flush and line watch against a fake serial port, then the
 * frames sent through them. Each piece queued with serial.arrive is delivered by one poll and
 * appended to session.state.SerBuffer, from whose front the reads take their bytes. Since
 * serial.polls counts the polls, a test can check how long a call waited without a real clock.
 */
#include <gtest/gtest.h>

#include "CoreFixture.h"
#include "core/Hex.h"
#include "link/Frames.h"

namespace kelvarin::testing {
namespace {

class ByteIoTest : public LinkFixture {
  protected:
    void SetUp() override { openPort(); }

    // Bytes that an earlier read left in the receive buffer.
    void leftInTheBuffer(const std::string& bytes) {
        serial.arrive(bytes);
        // A read of zero bytes still polls, which moves the piece into the buffer and takes
        // nothing out. The port must be open for that.
        io.ReadNoWait(0);
        serial.polls = 0;
    }
    const std::string& buffer() const { return session.state.SerBuffer; }
};

TEST_F(ByteIoTest, ReadWaitGivesUpAfterExactlyFiftyThousandEmptyPolls) {
    EXPECT_EQ(io.ReadWait(1, kReadTimeout), "");
    EXPECT_EQ(serial.polls, 50000);
}

// A piece does not restart the count. If it did, this read would make 20,000 + 1 + 20,000 + 1 +
// 50,000 = 90,002 polls.
TEST_F(ByteIoTest, EmptyPollsBetweenPiecesCountTowardTheLimit) {
    serial.emptyPolls(20000);
    serial.arrive("ab");
    serial.emptyPolls(20000);
    serial.arrive("c");
    EXPECT_EQ(io.ReadWait(1024, kReadTimeout), "abc");
    // 40,000 empty polls before the pieces, 10,000 after them.
    EXPECT_EQ(serial.polls, 50002);
}

TEST_F(ByteIoTest, ReadWaitSplitsTheBufferAndKeepsTheRest) {
    serial.arrive("12345");
    EXPECT_EQ(io.ReadWait(3, kReadTimeout), "123");
    EXPECT_EQ(serial.polls, 1);
    EXPECT_EQ(buffer(), "45");
    EXPECT_EQ(io.ReadNoWait(16), "45");
    EXPECT_EQ(buffer(), "");
}

TEST_F(ByteIoTest, ReadWaitPollsOnceEvenWhenTheBufferAlreadyHoldsEnough) {
    leftInTheBuffer("xyz");
    serial.arrive("new");
    // The poll comes before bytes are taken, so "new" lands behind "xyz", and two bytes off the
    // front leave "znew".
    EXPECT_EQ(io.ReadWait(2, kReadTimeout), "xy");
    EXPECT_EQ(serial.polls, 1);
    EXPECT_EQ(buffer(), "znew");
}

TEST_F(ByteIoTest, ReadNoWaitTakesTheFirstByteAndKeepsTheOthers) {
    // The length is given because a plain literal would end at its first zero byte.
    serial.arrive(std::string("\x03\x00\x00", 3));
    EXPECT_EQ(io.ReadNoWait(1), "\x03");
    EXPECT_EQ(buffer(), std::string("\x00\x00", 2));
}

TEST_F(ByteIoTest, ZeroLengthReadsReturnNothingAndKeepWhatCame) {
    serial.arrive("ab");
    EXPECT_EQ(io.ReadWait(0, kReadTimeout), "");
    serial.arrive("c");
    EXPECT_EQ(io.ReadNoWait(0), "");
    EXPECT_EQ(buffer(), "abc");
    EXPECT_EQ(serial.polls, 2);
}

TEST_F(ByteIoTest, FlushLogsCountAndHexDumpThenEmptiesTheBuffer) {
    leftInTheBuffer("\x6B");
    serial.arrive("\x0D");
    io.Flush();
    EXPECT_EQ(lines(), (std::vector<std::string>{"2 bytes flushed: ", "6B0D"}));
    EXPECT_EQ(buffer(), "");
    io.Flush();
    EXPECT_EQ(lines().size(), 2u);  // nothing pending, nothing logged
}

TEST_F(ByteIoTest, ClosedPortPollsNothingAndWritesNothing) {
    leftInTheBuffer("\x01");
    serial.close();
    // With the port closed Flush does not fetch these two bytes and dumps just the 01 buffered
    // earlier.
    serial.arrive("zz");
    io.WriteBuf("@q");
    io.Flush();
    EXPECT_EQ(serial.written, "");
    EXPECT_EQ(lines(), (std::vector<std::string>{"1 bytes flushed: ", "01"}));
}

TEST_F(ByteIoTest, WriteBufSendsEveryByteUnchangedAsOneBurst) {
    const std::string bytes("@q\x00\x0A\x80\xFF", 6);
    io.WriteBuf(bytes);
    io.WriteBuf("");
    EXPECT_EQ(serial.written, bytes);
    EXPECT_EQ(serial.bursts, 1) << "one write a burst; nothing for empty text";
}

TEST_F(ByteIoTest, WatchingTheLineEndsWhenThePortIsLostOrTheTimeIsUp) {
    serial.arrive("x");
    io.watchLine(2000);
    // One poll for "x" and 2,000 empty ones.
    EXPECT_EQ(serial.polls, 2001) << "a poll that brings bytes counts for nothing";
    EXPECT_EQ(buffer(), "x") << "what came waits to be read";

    serial.polls = 0;
    serial.unplug("gone");
    io.watchLine(2000);
    EXPECT_EQ(serial.polls, 1) << "a lost port ends the watch at once";
}

TEST_F(ByteIoTest, FramesGoOnTheWireByteForByte) {
    // The first wire byte is the payload's size plus 2, then come 0A 07 and the payload untouched.
    // The 8-byte payload therefore starts with 0A as its length. Two-byte numbers stand low byte
    // first in these payloads: 16319 is 3FBF, written BF 3F.
    const struct {
        const char* name;
        std::string payload;
        std::string wire;
    } frames[] = {
        {"end", "\x80", "\x03\x0A\x07\x80"},
        {"address 0xF7C0", "\x01\xC0\xF7\x40", "\x06\x0A\x07\x01\xC0\xF7\x40"},
        {"checksum 16319", "\x02\xBF\x3F", "\x05\x0A\x07\x02\xBF\x3F"},
        {"checksum 0", std::string("\x02\x00\x00", 3), std::string("\x05\x0A\x07\x02\x00\x00", 6)},
        {"data with header bytes", std::string("\x0A\x07\x40\x00\x0A\x07\x11\xFF", 8),
         std::string("\x0A\x0A\x07\x0A\x07\x40\x00\x0A\x07\x11\xFF", 11)},
    };
    for (const auto& f : frames) {
        serial.written.clear();
        SendFrame(io, f.payload);
        EXPECT_EQ(serial.written, f.wire) << f.name;
    }
    serial.written.clear();
    // 254 + 2 = 256 does not fit in one byte, so not even a part of the frame is written.
    SendFrame(io, std::string(254, 'x'));
    EXPECT_EQ(serial.written, "") << "a payload the length byte cannot describe";
    EXPECT_EQ(wire::kUpdateRequest, std::string("\x40\x11", 2));
    EXPECT_EQ(wire::kQueryRequest, std::string("\x40\x71", 2));
}

TEST(ReplyFrameTest, StatusByteDecidesAndShortRepliesAccept) {
    // The third byte decides, with the boundary between EF and F0. A reply of fewer than three
    // bytes has no such byte and counts as accepted.
    const struct {
        std::string data;
        bool rejects;
    } replies[] = {
        {std::string("\x00\x00\xF0", 3), true},
        {std::string("\x00\x00\xFF", 3), true},
        {std::string("\x00\x00\xEF", 3), false},
        {std::string("\x00\x00", 2), false},
        {std::string(""), false},
    };
    for (const auto& r : replies) {
        EXPECT_EQ(replyRejects(r.data), r.rejects) << HexDump(r.data);
    }
}

}  // namespace
}  // namespace kelvarin::testing
