#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>

#include "core/Session.h"
#include "link/ByteIo.h"
#include "link/Connection.h"
#include "transfer/TransferObserver.h"

namespace kelvarin {

// Values of FlashState.
enum TransferState : int16_t {
    Idle = 0,             // the next call starts a transfer
    AwaitFirstReply = 1,  // the update request went out
    ReadBlock = 2,        // the next block is to be read
    AwaitBlockReply = 3,  // the current block went out
    BlockRejected = 4,    // only within one call
    AwaitQuietLine = 5,   // the image is exhausted; the end frame waits for a quiet line
    SendBlock = 20,       // the current block is to be sent, or skipped when blank
};

// Results of the step.
inline constexpr int16_t kWaitForReply = 0;  // the next reply frame moves the transfer on
inline constexpr int16_t kCallAgain = 1;     // a blank block was skipped: call again at once

// A transfer that cannot finish ends, and says why.
inline constexpr std::chrono::milliseconds kReplyTimeout{5000};
inline constexpr int kMaxRejectionsInARow = 10;

// A reply frame has no start marker, so a reply still on its way when the last block was
// acknowledged would go unseen. Before the end frame the line must stay quiet for twice the
// longest wait for a block's reply seen in this update, within these bounds.
inline constexpr std::chrono::milliseconds kShortestSettle{20};
inline constexpr std::chrono::milliseconds kLongestSettle{2000};
// Polls after the end frame that watch for a line that hangs up as it goes out (about 10 ms
// on a real port).
inline constexpr int kPollsAfterEndFrame = 2000;

// Moves the image file to the boot loader, one event per call.
class TransferStep {
  public:
    TransferStep(Session& session, ByteIo& io, Connection& connection)
        : s_(session), io_(io), connection_(connection) {}

    // Starts sending `image` (converted from `hexFile`), as the step's call in Idle does;
    // `imageName` labels the log.
    int16_t startUpdate(std::string image, std::string hexFile, const std::string& imageName);
    // The step, once per reply frame; in Idle it starts over with the image it was last
    // given. kWaitForReply or kCallAgain.
    int16_t BinFlashFileRead(const std::string& imageName);
    // The next `length` bytes of the image.
    std::string ReadBin(int32_t length);
    // Ends a running transfer as failed: nothing more is sent, the port closes.
    void fail(FailureReason reason, const std::string& why);
    // The time-out, checked on every tick without a complete reply frame.
    void checkReplyTimeout();
    // While the end frame waits: any byte fails the update, a long enough quiet sends it.
    void checkQuietLine();
    void setObserver(TransferObserver* observer) { observer_ = observer; }
    const TransferReport& report() const { return report_; }
    // The image is held open from the start of a transfer to its end.
    bool imageIsOpen() const { return !FileNum.str().empty(); }

  private:
    using StageResult = std::optional<int16_t>;
    struct Stage {
        int16_t state;
        StageResult (TransferStep::*run)();
    };
    static const Stage kStages[];

    bool openImage();
    bool lineIsQuiet();
    void failOutOfStep();
    void noteReplyWait();
    StageResult awaitQuietLine();
    StageResult startTransfer();
    StageResult requestAnswered();
    StageResult checkForRejection();
    StageResult blockAccepted();
    StageResult resendRejectedBlock();
    StageResult readNextBlock();
    StageResult sendOrSkipBlock();
    StageResult endSequence();
    bool endFrameWentOut();
    void sendBlock();
    int blockSum() const;
    void stopTransfer();
    void finishFailed(FailureReason reason, const std::string& why);
    void notifyProgress();
    void reportEnd(TransferReport::Outcome outcome);
    double secondsSinceRequest() const;

    Session& s_;
    ByteIo& io_;
    Connection& connection_;
    TransferObserver* observer_ = nullptr;
    TransferReport report_;
    std::string imageName_;

    // The image being sent and the place in it, under their given names.
    std::string image_;          // what startUpdate was given
    std::string hexFile_;        // where it came from
    std::istringstream FileNum;  // the image, read block by block
    int32_t FilePos = 0;         // bytes read from the image
    int32_t FileLen = 0;         // length of the image
    int32_t BlockStart = 0;      // offset of the current block
    std::string BlockAddr;       // current block offset, low byte first
    std::string BlockData;       // current 64-byte block
    std::string BlockSum;        // current block sum, low byte first

    std::chrono::milliseconds lastReply_{0};
    std::chrono::milliseconds requestSent_{0};
    std::chrono::milliseconds blockSent_{0};
    std::chrono::milliseconds longestReplyWait_{0};
    std::chrono::milliseconds quietSince_{0};
    int rejectionsInARow_ = 0;
    bool resending_ = false;
};

// Two bytes, low byte first.
std::string BinString2(int32_t number);

}  // namespace kelvarin
