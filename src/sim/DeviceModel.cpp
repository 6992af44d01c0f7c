/*
 * Plays the device's side of a firmware update, one input byte at a time. The mode decides who
 * reads a byte: the command reader until an update is requested, then the frame parser, then a
 * state that just notes bytes after the end frame. A whole frame is classified, and kFrameTable
 * picks its handler by kind and block stage. Handlers change the flash and the block state and
 * collect replies and errors in pending_, which feed() hands over. Framing faults meet in
 * frameFault, which rejects the block and makes the parser search for the next frame start.
 */
#include "sim/DeviceModel.h"

#include <cstdio>
#include <utility>

namespace kelvarin::sim {

namespace {

constexpr std::uint8_t kCommandPrefix = '@';
constexpr std::uint8_t kQueryRequest = 'q';
constexpr std::uint8_t kUpdateRequest = 0x11;
constexpr char kAnswerMark = 'k';

constexpr std::uint8_t kHeader1 = 0x0A;
constexpr std::uint8_t kHeader2 = 0x07;
constexpr std::size_t kHeaderSize = 3;  // length byte and the two header bytes
constexpr std::uint8_t kAddressCommand = 0x01;
constexpr std::uint8_t kChecksumCommand = 0x02;
constexpr std::uint8_t kEndCommand = 0x80;
// A length byte does not count itself: 6 is two header bytes, the command, two address bytes and
// the block length, so the frame takes 7 bytes on the wire.
constexpr std::uint8_t kAddressLength = 6;
constexpr std::uint8_t kDataLength = 10;
constexpr std::uint8_t kChecksumLength = 5;
constexpr std::uint8_t kEndLength = 3;
constexpr char kReplyLength = 3;

// The bytes that open an address frame or an end frame: where the parser picks up again
// after a framing fault.
constexpr std::string_view kAddressStart{"\x06\x0A\x07\x01", 4};
// These four bytes are the whole end frame, while an address frame has three more to come.
constexpr std::string_view kEndStart{"\x03\x0A\x07\x80", 4};
constexpr std::size_t kResyncWindow = kAddressStart.size();

// Dividing by it gives a value from 0 up to but not including 1, so a reject rate of 0 rejects
// nothing by chance and a rate of 1 rejects every block.
constexpr double kRandomRange = 4294967296.0;  // 2^32, the span of std::mt19937

bool isFrameLength(std::uint8_t length) {
    return length == kAddressLength || length == kDataLength || length == kChecksumLength ||
           length == kEndLength;
}

std::string hex8(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value & 0xFFu);
    return text;
}

std::string hex16(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", value & 0xFFFFu);
    return text;
}

std::string lastBytes(const std::string& text, std::size_t count) {
    return text.size() > count ? text.substr(text.size() - count) : text;
}

}  // namespace

// Which handler a complete frame runs, by frame kind (rows) and block stage (columns).
const DeviceModel::Handler DeviceModel::kFrameTable[4][3] = {
    //              Idle                          Collecting                    AwaitChecksum
    /* Address  */ {&DeviceModel::startBlock, &DeviceModel::interruptBlock,
                    &DeviceModel::interruptBlock},
    /* Data     */ {&DeviceModel::strayData, &DeviceModel::storeData, &DeviceModel::strayData},
    /* Checksum */
    {&DeviceModel::strayChecksum, &DeviceModel::earlyChecksum, &DeviceModel::checkBlock},
    /* End      */ {&DeviceModel::finishUpdate, &DeviceModel::endInBlock, &DeviceModel::endInBlock},
};

// The other members read options_, not the parameter, which has been moved from. Zero blocks
// before silence must be handled here, as acceptBlock checks the limit after a block was accepted.
DeviceModel::DeviceModel(DeviceOptions options)
    : options_(std::move(options)),
      rng_(options_.seed),
      flash_(kFlashSize, kErasedByte),
      silent_(options_.silentAfter && *options_.silentAfter == 0) {}

FeedResult DeviceModel::feed(std::string_view input) {
    for (const char byte : input) {
        feedByte(static_cast<std::uint8_t>(byte));
    }
    // Handing over and emptying in one step delivers each output once. The parser's state stays,
    // so a frame may be split over several calls.
    return std::exchange(pending_, FeedResult{});
}

// Back to command mode, dropping a half-read frame and whatever was not handed over yet. The
// flash, the counts, errors_ and silent_ stay as they are: a device that fell silent remains so.
void DeviceModel::reset() {
    mode_ = Mode::Command;
    atPending_ = false;
    stage_ = FrameStage::Length;
    frame_.clear();
    window_.clear();
    inBlock_ = false;
    afterEndReported_ = false;
    pending_ = FeedResult{};
}

void DeviceModel::feedByte(std::uint8_t byte) {
    if (silent_) {
        return;
    }
    switch (mode_) {
        case Mode::Command:
            commandByte(byte);
            break;
        case Mode::Update:
            updateByte(byte);
            break;
        case Mode::Finished:
            finishedByte(byte);
            break;
    }
}

// Anything that is not a request is taken as typing: no error, echoed if asked.
void DeviceModel::commandByte(std::uint8_t byte) {
    // The prefix is held back until the next byte shows whether it opens a request. In "@@q" the
    // second '@' releases the first as typing and is then held itself, so the 'q' still makes a
    // query.
    if (atPending_) {
        atPending_ = false;
        if (byte == kQueryRequest) {
            return answerQuery();
        }
        if (byte == kUpdateRequest) {
            return enterUpdate();
        }
        if (options_.echo) {
            produce(OutputKind::Echo, std::string(1, static_cast<char>(kCommandPrefix)));
        }
    }
    if (byte == kCommandPrefix) {
        atPending_ = true;
    } else if (options_.echo) {
        produce(OutputKind::Echo, std::string(1, static_cast<char>(byte)));
    }
}

// One error stands for all the bytes that follow, until reset() clears the mark.
void DeviceModel::finishedByte(std::uint8_t byte) {
    if (!afterEndReported_) {
        afterEndReported_ = true;
        report(ErrorKind::BytesAfterEnd, "bytes after the end frame (first " + hex8(byte) + ")");
    }
}

void DeviceModel::updateByte(std::uint8_t byte) {
    switch (stage_) {
        case FrameStage::Length:
            lengthByte(byte);
            break;
        case FrameStage::Header1:
            headerByte(byte, kHeader1, FrameStage::Header2);
            break;
        case FrameStage::Header2:
            headerByte(byte, kHeader2, FrameStage::Payload);
            break;
        case FrameStage::Payload:
            payloadByte(byte);
            break;
        case FrameStage::Resync:
            resyncByte(byte);
            break;
    }
}

void DeviceModel::lengthByte(std::uint8_t byte) {
    frame_.assign(1, static_cast<char>(byte));
    if (!isFrameLength(byte)) {
        return frameFault(ErrorKind::WrongLength, "length byte " + hex8(byte) + " fits no frame");
    }
    stage_ = FrameStage::Header1;
}

void DeviceModel::headerByte(std::uint8_t byte, std::uint8_t expected, FrameStage next) {
    frame_ += static_cast<char>(byte);
    if (byte != expected) {
        return frameFault(ErrorKind::BadHeader, "bad frame header byte " + hex8(byte) +
                                                    " (expected " + hex8(expected) + ")");
    }
    stage_ = next;
}

void DeviceModel::payloadByte(std::uint8_t byte) {
    frame_ += static_cast<char>(byte);
    // The stored length byte does not count itself, hence the + 1: an end frame with length 3 is
    // complete at 4 bytes. The shortest frame therefore has a payload byte, so payload(0) can be
    // read in any complete frame.
    if (frame_.size() == static_cast<std::uint8_t>(frame_[0]) + 1u) {
        frameComplete();
    }
}

void DeviceModel::resyncByte(std::uint8_t byte) {
    // A sliding window over the last four bytes, so a frame start is found at any offset.
    window_ = lastBytes(window_ + static_cast<char>(byte), kResyncWindow);
    if (window_ != kAddressStart && window_ != kEndStart) {
        return;
    }
    // The matched bytes become the frame so far: length, header and command are known to be good,
    // and reading goes on in the payload.
    frame_ = std::exchange(window_, std::string{});
    stage_ = FrameStage::Payload;
    // A matched end frame is complete already. Left to payloadByte, it would be missed, as the
    // next byte makes 5 and the test there is for equality with 4.
    if (frame_.size() == static_cast<std::uint8_t>(frame_[0]) + 1u) {
        frameComplete();
    }
}

void DeviceModel::frameComplete() {
    // Set before the handler runs, because a handler may call frameFault, which sets Resync; set
    // afterwards, it would undo the search.
    stage_ = FrameStage::Length;
    if (const auto kind = classifyFrame()) {
        const Handler handler =
            kFrameTable[static_cast<int>(*kind)][static_cast<int>(blockStage())];
        (this->*handler)();
    }
    // Cleared last: the handlers read their payload from frame_, and frameFault takes its tail.
    frame_.clear();
}

// Inside a block a frame of data length is data whatever it holds; elsewhere the command byte
// names the frame, and its length byte must fit that kind.
std::optional<DeviceModel::FrameKind> DeviceModel::classifyFrame() {
    struct CommandFrame {
        std::uint8_t command;
        std::uint8_t length;
        FrameKind kind;
        const char* name;
    };
    static constexpr CommandFrame kCommandFrames[] = {
        {kAddressCommand, kAddressLength, FrameKind::Address, "address"},
        {kChecksumCommand, kChecksumLength, FrameKind::Checksum, "checksum"},
        {kEndCommand, kEndLength, FrameKind::End, "end"},
    };
    const auto length = static_cast<std::uint8_t>(frame_[0]);
    // Firmware bytes can have any value, so a data frame starting with 0x01 must not be taken for
    // an address frame.
    if (length == kDataLength && blockStage() != BlockStage::Idle) {
        return FrameKind::Data;
    }
    for (const auto& entry : kCommandFrames) {
        if (entry.command != payload(0)) {
            continue;
        }
        if (entry.length == length) {
            return entry.kind;
        }
        frameFault(ErrorKind::WrongLength, std::string(entry.name) + " frame with length byte " +
                                               hex8(length) + " (expected " + hex8(entry.length) +
                                               ")");
        return std::nullopt;
    }
    // Reached just outside a block, when the first data byte matches no command; strayData then
    // tells the fault.
    if (length == kDataLength) {
        return FrameKind::Data;
    }
    frameFault(ErrorKind::UnknownFrame, "frame with unknown command byte " + hex8(payload(0)));
    return std::nullopt;
}

// Worked out from inBlock_ and the frame count at each call, so there is no separate stage to keep
// in step.
DeviceModel::BlockStage DeviceModel::blockStage() const {
    if (!inBlock_) {
        return BlockStage::Idle;
    }
    return dataFrames_ < kDataFramesPerBlock ? BlockStage::Collecting : BlockStage::AwaitChecksum;
}

void DeviceModel::startBlock() {
    // The low byte comes first: 40 01 is address 0x0140.
    const auto address = static_cast<std::uint16_t>(payload(1) | payload(2) << 8);
    // Kept before the checks, since the rejection in frameFault names this address.
    blockAddress_ = address;
    if (payload(3) != kBlockSize) {
        return frameFault(ErrorKind::BadAddress, "address frame for " + hex16(address) +
                                                     " gives block length " + hex8(payload(3)) +
                                                     " (expected " + hex8(kBlockSize) + ")");
    }
    if (address % kBlockSize != 0) {
        return frameFault(ErrorKind::BadAddress,
                          "address " + hex16(address) + " is not a multiple of 64");
    }
    // The sum is taken in a type wider than 16 bits, so an address near 0xFFFF cannot wrap round
    // and pass.
    if (address + kBlockSize > kFlashSize) {
        return frameFault(
            ErrorKind::BadAddress,
            "address " + hex16(address) + " is beyond the flash (" + hex16(kFlashSize) + " bytes)");
    }
    inBlock_ = true;
    dataFrames_ = 0;
    block_.clear();
}

namespace {

std::string shortBlock(std::uint16_t address, int dataFrames, const char* frameName) {
    std::string text = "block " + hex16(address) + ": " + frameName + " frame ";
    if (dataFrames < kDataFramesPerBlock) {
        return text + "after " + std::to_string(dataFrames) + " of " +
               std::to_string(kDataFramesPerBlock) + " data frames";
    }
    return text + "in place of its checksum frame";
}

}  // namespace

// The interrupted block is rejected and the address frame, being whole, starts the next one.
void DeviceModel::interruptBlock() {
    // The report and the rejection must come before startBlock, which overwrites blockAddress_. If
    // the new address is bad as well, the host gets a rejection for each of the two.
    report(ErrorKind::IncompleteBlock, shortBlock(blockAddress_, dataFrames_, "address"));
    rejectBlock(blockAddress_);
    inBlock_ = false;
    startBlock();
}

void DeviceModel::storeData() {
    // Data frames carry no command byte, so their data begins right after the header.
    block_.append(frame_, kHeaderSize, kDataFrameBytes);
    ++dataFrames_;
}

void DeviceModel::strayData() {
    // The text is made first, as frameFault clears inBlock_. Unlike a misplaced checksum frame,
    // stray data sends the parser searching: the frames after it are likely data too.
    const std::string message = inBlock_ ? "block " + hex16(blockAddress_) + ": more than " +
                                               std::to_string(kDataFramesPerBlock) + " data frames"
                                         : std::string("data frame outside a block");
    frameFault(ErrorKind::UnexpectedFrame, message);
}

// The frame itself is whole, so the parser goes on with the next one and needs no search. The
// reply names the last address seen.
void DeviceModel::strayChecksum() {
    report(ErrorKind::UnexpectedFrame, "checksum frame outside a block");
    rejectBlock(blockAddress_);
}

void DeviceModel::earlyChecksum() {
    report(ErrorKind::IncompleteBlock, shortBlock(blockAddress_, dataFrames_, "checksum"));
    rejectBlock(blockAddress_);
    inBlock_ = false;
}

void DeviceModel::checkBlock() {
    // The block is over whatever the check says; a resend has to begin with an address frame.
    inBlock_ = false;
    unsigned sum = 0;
    for (const char byte : block_) {
        sum += static_cast<std::uint8_t>(byte);
    }
    const unsigned received = payload(1) | payload(2) << 8;
    // The sum is compared in its low 16 bits, sent low byte first: 64 bytes of 0xFF add up to
    // 0x3FC0 and arrive as C0 3F.
    if ((sum & 0xFFFFu) != received) {
        report(ErrorKind::ChecksumMismatch, "block " + hex16(blockAddress_) + ": checksum " +
                                                hex16(received) + " received, " + hex16(sum) +
                                                " computed");
        return rejectBlock(blockAddress_);
    }
    // A rejection by chance sends the same replies as a wrong checksum but reports no error, as
    // the host did nothing wrong. One number is drawn for each block whose checksum matches, so a
    // seed and the same input repeat the same rejections.
    if (rng_() / kRandomRange < options_.rejectRate) {
        return rejectBlock(blockAddress_);
    }
    acceptBlock();
}

// Also reached through endInBlock, so updateComplete means that the end frame came, not that each
// block was stored.
void DeviceModel::finishUpdate() {
    inBlock_ = false;
    mode_ = Mode::Finished;
    endFrameSeen_ = true;
    pending_.updateComplete = true;
}

// The host closes the port after the end frame, so the cut block gets no reply.
void DeviceModel::endInBlock() {
    report(ErrorKind::IncompleteBlock, shortBlock(blockAddress_, dataFrames_, "end"));
    finishUpdate();
}

void DeviceModel::answerQuery() {
    if (options_.echo) {
        produce(OutputKind::Echo, std::string(1, static_cast<char>(kQueryRequest)));
    }
    produce(OutputKind::QueryAnswer, kAnswerMark + options_.version);
}

void DeviceModel::enterUpdate() {
    mode_ = Mode::Update;
    stage_ = FrameStage::Length;
    frame_.clear();
    inBlock_ = false;
    // Counts this update's blocks for extraAfterBlock; accepted_ runs on over several updates and
    // drives silentAfter.
    acceptedInUpdate_ = 0;
    // The go-ahead for the host is an accept reply with address 0, as no block has been named yet.
    sendReply(0, kStatusAccept);
    produce(OutputKind::StrayAfterAnswer, std::string(options_.strayAfterAnswer, '\0'));
}

void DeviceModel::acceptBlock() {
    // block_ must hold exactly kBlockSize bytes, or the replacement would shift the rest of the
    // flash.
    flash_.replace(blockAddress_, kBlockSize, block_);
    ++accepted_;
    ++acceptedInUpdate_;
    sendReply(blockAddress_, kStatusAccept);
    if (options_.extraAfterBlock && acceptedInUpdate_ == *options_.extraAfterBlock) {
        produce(OutputKind::ExtraAfterBlock, std::string(options_.extraBytes, '\0'));
    }
    // Comes after the reply, because produce() drops everything once silent_ is set: with a limit
    // of 3, the third block is still answered.
    if (options_.silentAfter && accepted_ >= *options_.silentAfter) {
        silent_ = true;
    }
}

// The host waits for one more reply frame after a rejection before it resends.
void DeviceModel::rejectBlock(std::uint16_t address) {
    ++rejected_;
    sendReply(address, kStatusReject);
    sendReply(address, kStatusAccept);
}

void DeviceModel::sendReply(std::uint16_t address, std::uint8_t status) {
    // For address 0x0140 the bytes are 03 40 01 and the status; the length again leaves itself
    // out.
    produce(OutputKind::ReplyFrame, {kReplyLength, static_cast<char>(address & 0xFF),
                                     static_cast<char>(address >> 8), static_cast<char>(status)});
}

// Rejects the block under way (its reply names the last address seen) and skips to the next
// address or end frame; the broken frame's bytes after its length byte may already hold its start.
void DeviceModel::frameFault(ErrorKind kind, std::string message) {
    report(kind, std::move(message));
    rejectBlock(blockAddress_);
    inBlock_ = false;
    // Three bytes at most, so that the next one fills the window. After 05 06, where 06 is a bad
    // header byte, 06 is kept, and 0A 07 01 completes an address start that would otherwise be
    // lost.
    window_ = lastBytes(frame_.size() > 1 ? frame_.substr(1) : std::string{}, kResyncWindow - 1);
    stage_ = FrameStage::Resync;
}

void DeviceModel::report(ErrorKind kind, std::string message) {
    // errors_ keeps the whole history while pending_ holds what the next hand-over brings. The
    // copy has to come before the move.
    errors_.push_back({kind, message});
    pending_.errors.push_back({kind, std::move(message)});
}

void DeviceModel::produce(OutputKind kind, std::string bytes) {
    if (silent_ || bytes.empty()) {
        return;
    }
    auto& outputs = pending_.outputs;
    // Echoed bytes in a row join into one output, while each reply frame keeps an entry of its
    // own.
    if (kind == OutputKind::Echo && !outputs.empty() && outputs.back().kind == OutputKind::Echo) {
        outputs.back().bytes += bytes;
        return;
    }
    outputs.push_back({kind, std::move(bytes)});
}

std::uint8_t DeviceModel::payload(std::size_t index) const {
    // Index 0 is the command byte. at() throws when the frame is too short, rather than reading
    // past its end.
    return static_cast<std::uint8_t>(frame_.at(kHeaderSize + index));
}

}  // namespace kelvarin::sim
