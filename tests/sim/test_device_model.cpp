/*
 * Feeds byte strings straight into DeviceModel, with no terminal or process, and checks what each
 * feed call returns as well as the state the model keeps. A session starts in command mode, moves
 * to update mode on the update request, takes blocks as frames, and is finished by the end frame
 * until reset brings it back to command mode. Outputs and errors in a FeedResult belong to that
 * one call, whereas flash, block counts and silence outlast it and also survive a reset. The later
 * tests cover faulty frames, extra bytes after replies and a device that stops answering.
 */
#include "sim/DeviceModel.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "SimTestSupport.h"

namespace kelvarin::testing {
namespace {

using namespace kelvarin::sim;

// Joins the outputs in order, so a test can compare the exact bytes a host would receive without
// caring how they were divided; kinds checks the division.
std::string allBytes(const FeedResult& result) {
    std::string bytes;
    for (const auto& output : result.outputs) {
        bytes += output.bytes;
    }
    return bytes;
}

std::vector<OutputKind> kinds(const FeedResult& result) {
    std::vector<OutputKind> list;
    for (const auto& output : result.outputs) {
        list.push_back(output.kind);
    }
    return list;
}

// Every error's message, for a failure that must not depend on how many there were.
std::string messages(const std::vector<ProtocolError>& errors) {
    std::string text = errors.empty() ? "no error" : "";
    for (const auto& error : errors) {
        text += (text.empty() ? "" : "; ") + error.message;
    }
    return text;
}

// Four digits are enough for a block checksum: 64 bytes of 255 add up to 16320, which is 0x3FC0.
// The buffer has room for "0x", the digits and the terminating null.
std::string hex4(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

// The reply to the update request is dropped here, so the result of the caller's first feed holds
// only what its own bytes caused.
DeviceModel modelInUpdate(DeviceOptions options = {}) {
    DeviceModel model(std::move(options));
    model.feed(kUpdateRequest);
    return model;
}

// --- Command mode ---

TEST(DeviceModelCommand, AnswersQueryWithKAndVersion) {
    // The version is sent as it was given: line ends are kept, and an empty version leaves a bare
    // "k".
    for (const std::string version : {"1.07", "2.10 beta\r\n", ""}) {
        DeviceModel model({.version = version});
        const FeedResult result = model.feed(kQuery);
        ASSERT_EQ(result.outputs.size(), 1u) << version;
        EXPECT_EQ(result.outputs[0].kind, OutputKind::QueryAnswer);
        EXPECT_EQ(result.outputs[0].bytes, "k" + version);
        EXPECT_TRUE(result.errors.empty());
    }
}

TEST(DeviceModelCommand, QuerySplitAcrossReadsIsAnswered) {
    DeviceModel model;
    // A lone "@" may be the first half of a request, so the model has to hold it over to the next
    // call and stay quiet until then.
    EXPECT_TRUE(model.feed("@").outputs.empty());
    EXPECT_EQ(allBytes(model.feed("q")), "k1.07");
}

TEST(DeviceModelCommand, TypingIsNoErrorAndIsEchoedOnlyWhenAsked) {
    struct Case {
        bool echo;
        std::string input;
        std::string output;
    };
    // With echo on, "@" is held back until the next byte decides its meaning. In "@x" it turns out
    // to be typing and both bytes are echoed; in "@q" it belongs to a request, so only "q" is
    // echoed ahead of the answer. In "@@q" the second "@" releases the first and starts the
    // request.
    const Case cases[] = {
        {false, "hello\r\n", ""}, {false, "@x@", ""},     {true, "hi\r", "hi\r"},
        {true, "@x", "@x"},       {true, "@q", "qk1.07"},  // the echoed "q" that the host drops
        {true, "@@q", "@qk1.07"},                          // the first "@" was no request
    };
    for (const auto& c : cases) {
        DeviceModel model({.echo = c.echo});
        const FeedResult result = model.feed(c.input);
        EXPECT_EQ(allBytes(result), c.output) << c.input;
        EXPECT_TRUE(result.errors.empty()) << c.input;
        EXPECT_EQ(model.mode(), Mode::Command) << c.input;
    }
}

TEST(DeviceModelCommand, UpdateRequestAnswersOneReplyFrameWithoutEcho) {
    for (const bool echo : {false, true}) {
        DeviceModel model({.echo = echo});
        const FeedResult result = model.feed(kUpdateRequest);
        // Unlike the "q" of a query, the request's second byte is not echoed: a host reading the
        // 4-byte reply would otherwise find it one byte out of place.
        EXPECT_EQ(kinds(result), std::vector{OutputKind::ReplyFrame}) << echo;
        EXPECT_EQ(allBytes(result), reply(0, kStatusAccept)) << echo;
        EXPECT_EQ(model.mode(), Mode::Update);
    }
}

// --- Blocks ---

TEST(DeviceModelUpdate, AcceptedBlockIsWrittenAndAcknowledged) {
    struct Case {
        unsigned address;
        std::string block;
    };
    // 0xF7C0 is the last block that fits, as 0xF7C0 + 0x40 = 0xF800, the size of the flash. The
    // all-zero block has a checksum of 0, and the final row differs from a run of erased bytes by
    // its last byte, 0xFE.
    const Case cases[] = {
        {0x0000, patternBlock(1)},
        {0x0040, std::string(kBlockSize, '\0')},
        {0xF7C0, patternBlock(2)},
        {0x1000, std::string(kBlockSize - 1, kErasedByte) + '\xFE'},
    };
    for (const auto& c : cases) {
        DeviceModel model = modelInUpdate();
        const FeedResult result = model.feed(blockFrames(c.address, c.block));
        EXPECT_EQ(kinds(result), std::vector{OutputKind::ReplyFrame}) << c.address;
        EXPECT_EQ(allBytes(result), reply(c.address, kStatusAccept)) << c.address;
        EXPECT_TRUE(result.errors.empty()) << messages(result.errors);
        EXPECT_EQ(model.flash(), flashWith(c.address, c.block)) << c.address;
        EXPECT_EQ(model.acceptedBlocks(), 1u);
        EXPECT_EQ(model.rejectedBlocks(), 0u);
    }
}

TEST(DeviceModelUpdate, BytesFedOneAtATimeGiveTheSameResult) {
    // A block takes 101 bytes on the wire: 7 for the address frame, 8 times 11 for the data frames
    // and 6 for the checksum frame. Feeding single bytes therefore splits every frame at every
    // possible place.
    const std::string input = kUpdateRequest + blockFrames(0x0080, patternBlock(3)) +
                              blockFrames(0x00C0, patternBlock(4)) + endFrame();
    DeviceModel whole;
    const FeedResult expected = whole.feed(input);
    DeviceModel piecewise;
    std::string bytes;
    bool complete = false;
    for (const char byte : input) {
        const FeedResult result = piecewise.feed(std::string(1, byte));
        bytes += allBytes(result);
        // The flag is set only in the result of the call that finishes the update, so it has to be
        // collected over all calls.
        complete = complete || result.updateComplete;
    }
    EXPECT_EQ(bytes, allBytes(expected));
    EXPECT_TRUE(complete);
    EXPECT_EQ(piecewise.flash(), whole.flash());
    EXPECT_EQ(piecewise.acceptedBlocks(), 2u);
}

TEST(DeviceModelUpdate, RejectedBlockGetsRejectThenFurtherFrameAndIsNotWritten) {
    // A rate of 1.0 refuses every block, even one without a fault. Such a refusal is simulated
    // behaviour and not a protocol error, so the error list stays empty while the rejected count
    // goes up.
    DeviceModel model = modelInUpdate({.rejectRate = 1.0});
    const FeedResult result = model.feed(blockFrames(0x0140, patternBlock(5)));
    EXPECT_EQ(kinds(result), (std::vector{OutputKind::ReplyFrame, OutputKind::ReplyFrame}));
    EXPECT_EQ(allBytes(result), reply(0x0140, kStatusReject) + reply(0x0140, kStatusAccept));
    EXPECT_TRUE(result.errors.empty());
    EXPECT_EQ(model.flash(), std::string(kFlashSize, kErasedByte));
    EXPECT_EQ(model.rejectedBlocks(), 1u);
    EXPECT_EQ(model.acceptedBlocks(), 0u);
}

std::string statusSequence(std::uint32_t seed, int blocks) {
    DeviceModel model = modelInUpdate({.rejectRate = 0.5, .seed = seed});
    std::string statuses;
    for (int i = 0; i < blocks; ++i) {
        const std::string bytes = allBytes(model.feed(blockFrames(0x0040, patternBlock(i))));
        // Index 3 is the status byte of the first reply frame, which tells the two outcomes apart:
        // an accepted block gives one frame, a refused one gives a reject frame followed by an
        // accept frame. at() throws if no reply came, so silence cannot pass for an answer.
        statuses += bytes.at(3) == '\x00' ? 'k' : 'r';
    }
    return statuses;
}

TEST(DeviceModelUpdate, RejectionsAreDrawnFromTheSeed) {
    constexpr int kBlocks = 40;
    const std::string first = statusSequence(7, kBlocks);
    EXPECT_EQ(statusSequence(7, kBlocks), first);
    // A second seed must give another sequence, otherwise a model that ignored the seed would
    // pass. The two checks below rule out a sequence of one letter only, which would make the
    // comparisons meaningless.
    EXPECT_NE(statusSequence(8, kBlocks), first);
    EXPECT_NE(first.find('k'), std::string::npos) << first;
    EXPECT_NE(first.find('r'), std::string::npos) << first;
}

// --- Protocol errors ---

struct ErrorCase {
    const char* name;
    std::string faulty;  // sent after the update request, before a good block at kGoodAddress
    // The kind is checked apart from the text, since several rows share a kind but differ in
    // message.
    ErrorKind kind;
    std::string message;
    std::string replies;  // to the faulty bytes
};

// Differs from the addresses in the faulty rows (0, 0x40, 0x41 and 0xF800), so its reply and its
// place in the flash cannot be mistaken for theirs.
constexpr unsigned kGoodAddress = 0x0080;

std::vector<ErrorCase> errorCases() {
    const std::string block = patternBlock(9);
    const std::string data = dataFrames(block);
    const unsigned sum = blockSum(block);
    // The reject carries the address from the block's address frame. It is 0 when the fault came
    // before such a frame was taken, for example when that frame itself had a bad header or
    // length.
    const std::string rejectAt0 = reply(0, kStatusReject) + reply(0, kStatusAccept);
    const std::string rejectAt40 = reply(0x40, kStatusReject) + reply(0x40, kStatusAccept);
    // A frame is a length byte, 0x0A, 0x07 and the payload, and the length counts the two header
    // bytes: 6 for an address frame, 10 for data, 5 for a checksum and 3 for the end. The length 7
    // thus fits none. In the second row, two good data frames are followed by a third built by
    // hand with 0x08 in its header; substr(33) then skips three frames of 11 bytes and sends the
    // other five.
    return {
        {"bad first header byte",
         bytes({0x06, 0x0B, 0x07, 0x01, 0x40, 0x00, 0x40}) + data + checksumFrame(sum),
         ErrorKind::BadHeader, "bad frame header byte 0x0B (expected 0x0A)", rejectAt0},
        {"bad second header byte in a data frame",
         addressFrame(0x40) + dataFrames(block, 2) + "\x0A\x0A\x08" + block.substr(16, 8) +
             dataFrames(block).substr(33) + checksumFrame(sum),
         ErrorKind::BadHeader, "bad frame header byte 0x08 (expected 0x07)", rejectAt40},
        {"stray byte before an address frame", "\x06", ErrorKind::BadHeader,
         "bad frame header byte 0x06 (expected 0x0A)", rejectAt0},
        {"length byte of no frame",
         bytes({0x07, 0x0A, 0x07, 0x01, 0x40, 0x00, 0x40}) + data + checksumFrame(sum),
         ErrorKind::WrongLength, "length byte 0x07 fits no frame", rejectAt0},
        {"address frame with a checksum frame's length",
         bytes({0x05, 0x0A, 0x07, 0x01, 0x40, 0x00, 0x40}) + data + checksumFrame(sum),
         ErrorKind::WrongLength, "address frame with length byte 0x05 (expected 0x06)", rejectAt0},
        {"unknown command", frame(bytes({0x33, 0x00, 0x00})) + data + checksumFrame(sum),
         ErrorKind::UnknownFrame, "frame with unknown command byte 0x33", rejectAt0},
        {"address not a multiple of 64", addressFrame(0x41) + data + checksumFrame(sum),
         ErrorKind::BadAddress, "address 0x0041 is not a multiple of 64",
         reply(0x41, kStatusReject) + reply(0x41, kStatusAccept)},
        {"address beyond the flash", addressFrame(0xF800) + data + checksumFrame(sum),
         ErrorKind::BadAddress, "address 0xF800 is beyond the flash (0xF800 bytes)",
         reply(0xF800, kStatusReject) + reply(0xF800, kStatusAccept)},
        {"block length other than 64",
         frame(bytes({0x01, 0x40, 0x00, 0x20})) + data + checksumFrame(sum), ErrorKind::BadAddress,
         "address frame for 0x0040 gives block length 0x20 (expected 0x40)", rejectAt40},
        {"checksum mismatch", addressFrame(0x40) + data + checksumFrame(sum + 1),
         ErrorKind::ChecksumMismatch,
         "block 0x0040: checksum " + hex4(sum + 1) + " received, " + hex4(sum) + " computed",
         rejectAt40},
        {"checksum frame after 3 data frames",
         addressFrame(0x40) + dataFrames(block, 3) + checksumFrame(sum), ErrorKind::IncompleteBlock,
         "block 0x0040: checksum frame after 3 of 8 data frames", rejectAt40},
        {"address frame after 3 data frames", addressFrame(0x40) + dataFrames(block, 3),
         ErrorKind::IncompleteBlock, "block 0x0040: address frame after 3 of 8 data frames",
         rejectAt40},
        {"address frame in place of the checksum frame", addressFrame(0x40) + data,
         ErrorKind::IncompleteBlock, "block 0x0040: address frame in place of its checksum frame",
         rejectAt40},
        {"nine data frames",
         addressFrame(0x40) + data + frame(block.substr(0, 8)) + checksumFrame(sum),
         ErrorKind::UnexpectedFrame, "block 0x0040: more than 8 data frames", rejectAt40},
        {"data frame outside a block", data + checksumFrame(sum), ErrorKind::UnexpectedFrame,
         "data frame outside a block", rejectAt0},
        {"checksum frame outside a block", checksumFrame(sum), ErrorKind::UnexpectedFrame,
         "checksum frame outside a block", rejectAt0},
    };
}

// Each error is reported once, rejects the block under way, and the next good block that
// follows is accepted: the faulty block's remaining frames draw no further errors or replies.
TEST(DeviceModelErrors, EachErrorIsReportedOnceAndTheNextBlockIsAccepted) {
    const std::string good = patternBlock(10);
    for (const auto& c : errorCases()) {
        SCOPED_TRACE(c.name);
        DeviceModel model = modelInUpdate();
        // Some rows need the good block to bring out their error. The stray 0x06 is taken for a
        // length byte, so the good block's own length byte 0x06 is read where 0x0A should be;
        // after three data frames, the good block's address frame is the one that comes too early.
        // In both cases that block must still be recognised from its start and accepted.
        const FeedResult result = model.feed(c.faulty + blockFrames(kGoodAddress, good));
        // An assertion that stops the test is needed here, because the next lines index the first
        // error.
        ASSERT_EQ(result.errors.size(), 1u) << messages(result.errors);
        EXPECT_EQ(result.errors[0].kind, c.kind);
        EXPECT_EQ(result.errors[0].message, c.message);
        // The faulty part's replies come first and exactly once. Were its leftover frames judged
        // one by one, further reject pairs would show up between them and the final accept.
        EXPECT_EQ(allBytes(result), c.replies + reply(kGoodAddress, kStatusAccept));
        EXPECT_EQ(model.flash(), flashWith(kGoodAddress, good));
        EXPECT_EQ(model.errors().size(), 1u);
        EXPECT_EQ(model.rejectedBlocks(), 1u);
        EXPECT_EQ(model.acceptedBlocks(), 1u);
    }
}

// --- End of an update ---

TEST(DeviceModelEnd, EndFrameCompletesTheUpdateAndLaterBytesAreOneError) {
    const std::string first = patternBlock(11);
    const std::string second = patternBlock(12);
    DeviceModel model = modelInUpdate();
    model.feed(blockFrames(0x0000, first) + blockFrames(0xF7C0, second));
    const FeedResult end = model.feed(endFrame());
    EXPECT_TRUE(end.updateComplete);
    // The end frame gets no reply, so a host learns nothing from the line about the end of the
    // update.
    EXPECT_TRUE(end.outputs.empty());
    EXPECT_TRUE(model.endFrameSeen());
    EXPECT_EQ(model.mode(), Mode::Finished);
    std::string expected = flashWith(0x0000, first);
    expected.replace(0xF7C0, kBlockSize, second);
    EXPECT_EQ(model.flash(), expected);

    // Five bytes arrive, but they make one error that names only the first of them, "@" or 0x40.
    // The query among them goes unanswered, since a finished device no longer reads commands.
    const FeedResult after = model.feed(kQuery + "xyz");
    ASSERT_EQ(after.errors.size(), 1u);
    EXPECT_EQ(after.errors[0].kind, ErrorKind::BytesAfterEnd);
    EXPECT_EQ(after.errors[0].message, "bytes after the end frame (first 0x40)");
    EXPECT_TRUE(after.outputs.empty());

    // Reset restarts the conversation, not the device: the mode returns to command, while the
    // written flash and the accepted count stay.
    model.reset();
    EXPECT_EQ(model.mode(), Mode::Command);
    EXPECT_EQ(allBytes(model.feed(kQuery)), "k1.07");
    EXPECT_EQ(model.flash(), expected);
    EXPECT_EQ(model.acceptedBlocks(), 2u);
}

TEST(DeviceModelEnd, EndFrameInsideABlockIsAnErrorButEndsTheUpdate) {
    DeviceModel model = modelInUpdate();
    const FeedResult result =
        model.feed(addressFrame(0x40) + dataFrames(patternBlock(13), 3) + endFrame());
    ASSERT_EQ(result.errors.size(), 1u);
    EXPECT_EQ(result.errors[0].kind, ErrorKind::IncompleteBlock);
    EXPECT_EQ(result.errors[0].message, "block 0x0040: end frame after 3 of 8 data frames");
    // No reject is sent for the unfinished block, unlike the other incomplete-block cases. The
    // update still counts as complete, and none of the 24 bytes received reach the flash.
    EXPECT_TRUE(result.outputs.empty());
    EXPECT_TRUE(result.updateComplete);
    EXPECT_EQ(model.flash(), std::string(kFlashSize, kErasedByte));
}

TEST(DeviceModelEnd, ResetDuringAnUpdateReturnsToCommandMode) {
    DeviceModel model = modelInUpdate();
    model.feed(addressFrame(0x40) + dataFrames(patternBlock(14), 5));
    // Five data frames are pending at this point. If reset kept the half-read block, "@q" would be
    // read as the start of a frame and not as a query. Giving up the block this way is not
    // recorded as an error.
    model.reset();
    EXPECT_EQ(allBytes(model.feed(kQuery)), "k1.07");
    EXPECT_TRUE(model.errors().empty());
}

// --- Bytes of no reply ---

TEST(DeviceModelStray, StrayBytesFollowOnlyTheAnswerToTheUpdateRequest) {
    // One byte is the smallest case and 255 a long run. The query and the block replies around the
    // update request must stay free of stray bytes, and the strays come as an output of their own,
    // after the reply frame.
    for (const std::size_t count : {std::size_t{1}, std::size_t{255}}) {
        DeviceModel model({.strayAfterAnswer = count});
        EXPECT_EQ(allBytes(model.feed(kQuery)), "k1.07");
        const FeedResult answer = model.feed(kUpdateRequest);
        EXPECT_EQ(kinds(answer),
                  (std::vector{OutputKind::ReplyFrame, OutputKind::StrayAfterAnswer}));
        EXPECT_EQ(allBytes(answer), reply(0, kStatusAccept) + std::string(count, '\0'));
        EXPECT_EQ(allBytes(model.feed(blockFrames(0x40, patternBlock(1)))),
                  reply(0x40, kStatusAccept));
    }
}

// A rejected block does not count, and each update counts from 1 again.
TEST(DeviceModelStray, ExtraBytesFollowTheReplyToTheKthAcceptedBlockOfEachUpdate) {
    DeviceModel model({.extraAfterBlock = 2, .extraBytes = 3});
    const std::string block = patternBlock(2);
    const std::string badSum =
        addressFrame(0x40) + dataFrames(block) + checksumFrame(blockSum(block) + 1);
    // Traced for one update: 0x00 is the first accepted block, the bad checksum at 0x40 is refused
    // and not counted, the repeat at 0x40 is the second and brings the three zero bytes, and 0x80
    // is the third and brings none.
    const std::string expected = reply(0x00, kStatusAccept) + reply(0x40, kStatusReject) +
                                 reply(0x40, kStatusAccept) + reply(0x40, kStatusAccept) +
                                 std::string(3, '\0') + reply(0x80, kStatusAccept);
    // The second round shows that the position is counted separately from acceptedBlocks, which a
    // reset does not clear: by the running total, its blocks would be the fourth to sixth, and the
    // extra bytes would not come.
    for (int update = 1; update <= 2; ++update) {
        SCOPED_TRACE(update);
        model.feed(kUpdateRequest);
        std::string replies = allBytes(model.feed(blockFrames(0x00, block)));
        replies += allBytes(model.feed(badSum));
        const FeedResult second = model.feed(blockFrames(0x40, block));
        EXPECT_EQ(kinds(second),
                  (std::vector{OutputKind::ReplyFrame, OutputKind::ExtraAfterBlock}));
        replies += allBytes(second);
        replies += allBytes(model.feed(blockFrames(0x80, block)));
        EXPECT_EQ(replies, expected);
        // Both calls are needed before the next round, as an update request sent straight after
        // the end frame would be reported as bytes after the end.
        model.feed(endFrame());
        model.reset();
    }
}

// --- Silence ---

TEST(DeviceModelSilent, StopsAnsweringAfterTheGivenNumberOfAcceptedBlocks) {
    // The limit is reached by the second accepted block, which still gets its reply. The third is
    // then ignored altogether: no reply, no write and no change to the accepted count.
    DeviceModel model = modelInUpdate({.silentAfter = 2});
    std::string replies;
    for (unsigned address : {0x000u, 0x040u, 0x080u}) {
        replies += allBytes(model.feed(blockFrames(address, patternBlock(address))));
    }
    EXPECT_EQ(replies, reply(0x000, kStatusAccept) + reply(0x040, kStatusAccept));
    EXPECT_TRUE(model.silent());
    EXPECT_EQ(model.acceptedBlocks(), 2u);
    EXPECT_EQ(model.flash().substr(0x080, kBlockSize), std::string(kBlockSize, kErasedByte));
    // Silence stands for a dead device, so a reset does not lift it and even a query stays
    // unanswered.
    model.reset();
    EXPECT_TRUE(model.feed(kQuery).outputs.empty());
}

TEST(DeviceModelSilent, SilentFromTheStartAnswersNoQuery) {
    // With a limit of 0 no block has to be accepted first: the device is mute in command mode too,
    // and the update request gets no reply.
    DeviceModel model({.silentAfter = 0});
    EXPECT_TRUE(model.feed(kQuery).outputs.empty());
    EXPECT_TRUE(model.feed(kUpdateRequest).outputs.empty());
}

}  // namespace
}  // namespace kelvarin::testing
