#pragma once

// Simulated boot loader: a pure model of the device side of the serial protocol.
// Bytes go in, tagged byte strings come out; no I/O and no clock.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin::sim {

// The device's own copy of the flash layout and the wire, kept apart from the
// product's on purpose: a wrong constant there fails the tests instead of being agreed with.
inline constexpr std::size_t kFlashSize = 0xF800;
inline constexpr std::size_t kBlockSize = 64;
inline constexpr std::size_t kDataFrameBytes = 8;
inline constexpr int kDataFramesPerBlock = 8;
inline constexpr char kErasedByte = '\xFF';
inline constexpr std::uint8_t kStatusAccept = 0x00;
inline constexpr std::uint8_t kStatusReject = 0xFF;

enum class OutputKind {
    QueryAnswer,       // "k" and the version, the answer to "@q"
    ReplyFrame,        // a length byte and its data
    Echo,              // bytes echoed in command mode
    StrayAfterAnswer,  // bytes of no reply, right behind the answer to the update request
    ExtraAfterBlock,   // bytes of no reply, right behind the reply to a chosen block
};

struct Output {
    OutputKind kind;
    std::string bytes;
};

enum class ErrorKind {
    BadHeader,         // a header byte other than 0x0A 0x07
    WrongLength,       // a length byte that fits no frame, or not the frame's kind
    UnknownFrame,      // a command byte that names no frame
    BadAddress,        // misaligned, beyond the flash, or a block length other than 64
    ChecksumMismatch,  // the block sum differs from the checksum frame
    IncompleteBlock,   // a block cut short by an address, checksum or end frame
    UnexpectedFrame,   // a data or checksum frame outside a block, a ninth data frame
    BytesAfterEnd,     // anything after the end frame
};

struct ProtocolError {
    ErrorKind kind;
    std::string message;  // one line
};

// What one call of feed() produced.
struct FeedResult {
    std::vector<Output> outputs;
    std::vector<ProtocolError> errors;
    bool updateComplete = false;  // the end frame arrived
};

struct DeviceOptions {
    std::string version = "1.07";
    double rejectRate = 0.0;  // chance that a correct block is rejected anyway
    std::uint32_t seed = 1;
    std::optional<std::uint64_t> silentAfter{};  // accepted blocks before the device hangs
    bool echo = false;
    std::size_t strayAfterAnswer = 0;  // 0x00 bytes after the answer to the update request
    // Extra 0x00 bytes after the reply to this accepted block of an update, counted from 1.
    std::optional<std::uint64_t> extraAfterBlock{};
    std::size_t extraBytes = 1;
};

enum class Mode { Command, Update, Finished };

// Error handling: every error inside an update rejects the block that the host is sending
// (a reject reply and the further reply it waits for), except an error at the end frame, after
// which the host no longer listens. A complete frame that merely comes out of order (an early
// checksum or address frame) leaves the parser in step. A framing fault (bad header, unusable
// length byte, unknown command, bad address) makes the model skip bytes until the start of the
// next address or end frame (length, header, command byte), so the rest of the faulty block
// draws no further errors or replies and the host's resend is picked up cleanly.
// A silent device ignores all input until the model is destroyed, as a hung device would.
class DeviceModel {
  public:
    explicit DeviceModel(DeviceOptions options = {});

    FeedResult feed(std::string_view input);
    // The host closed the port: back to command mode. Flash, counters and errors are kept.
    void reset();

    Mode mode() const { return mode_; }
    bool silent() const { return silent_; }
    const std::string& flash() const { return flash_; }
    std::uint64_t acceptedBlocks() const { return accepted_; }
    std::uint64_t rejectedBlocks() const { return rejected_; }
    bool endFrameSeen() const { return endFrameSeen_; }
    const std::vector<ProtocolError>& errors() const { return errors_; }

  private:
    enum class FrameStage { Length, Header1, Header2, Payload, Resync };
    enum class FrameKind { Address, Data, Checksum, End };
    enum class BlockStage { Idle, Collecting, AwaitChecksum };
    using Handler = void (DeviceModel::*)();
    static const Handler kFrameTable[4][3];

    void feedByte(std::uint8_t byte);
    void commandByte(std::uint8_t byte);
    void finishedByte(std::uint8_t byte);
    void updateByte(std::uint8_t byte);
    void lengthByte(std::uint8_t byte);
    void headerByte(std::uint8_t byte, std::uint8_t expected, FrameStage next);
    void payloadByte(std::uint8_t byte);
    void resyncByte(std::uint8_t byte);
    void frameComplete();
    std::optional<FrameKind> classifyFrame();
    BlockStage blockStage() const;

    void startBlock();
    void interruptBlock();
    void storeData();
    void strayData();
    void strayChecksum();
    void earlyChecksum();
    void checkBlock();
    void finishUpdate();
    void endInBlock();

    void answerQuery();
    void enterUpdate();
    void acceptBlock();
    void rejectBlock(std::uint16_t address);
    void sendReply(std::uint16_t address, std::uint8_t status);
    void frameFault(ErrorKind kind, std::string message);
    void report(ErrorKind kind, std::string message);
    void produce(OutputKind kind, std::string bytes);
    std::uint8_t payload(std::size_t index) const;

    DeviceOptions options_;
    std::mt19937 rng_;
    std::string flash_;
    Mode mode_ = Mode::Command;
    bool silent_ = false;
    bool atPending_ = false;  // "@" seen in command mode, command byte to follow
    FrameStage stage_ = FrameStage::Length;
    std::string frame_;   // the frame being read: length byte, header, payload
    std::string window_;  // the last bytes seen while resynchronising
    bool inBlock_ = false;
    std::uint16_t blockAddress_ = 0;
    int dataFrames_ = 0;
    std::string block_;
    bool afterEndReported_ = false;
    std::uint64_t accepted_ = 0;
    std::uint64_t acceptedInUpdate_ = 0;
    std::uint64_t rejected_ = 0;
    bool endFrameSeen_ = false;
    std::vector<ProtocolError> errors_;
    FeedResult pending_;
};

}  // namespace kelvarin::sim
