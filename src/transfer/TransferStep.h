#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "app/Session.h"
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
    SendBlock = 20,       // the current block is to be sent, or skipped when blank
};

// A transfer that cannot finish ends, and says why.
inline constexpr std::chrono::milliseconds kReplyTimeout{5000};
inline constexpr int kMaxRejectionsInARow = 10;

// Moves the image file to the boot loader, one event per call.
class TransferStep {
  public:
    TransferStep(Session& session, ByteIo& io, Connection& connection)
        : s_(session), io_(io), connection_(connection) {}

    // 0: wait for the next reply frame; 1: call again at once.
    int16_t BinFlashFileRead(const std::string& sFileName);
    // The next 64 bytes of the image file.
    std::string ReadBin(int32_t lgth);

    // Ends a running transfer as failed: nothing more is sent, the port closes.
    void fail(const std::string& why);
    // The time-out, checked on every tick without a reply frame.
    void checkReplyTimeout();
    void setObserver(TransferObserver* observer) { observer_ = observer; }
    const TransferReport& report() const { return report_; }

  private:
    using StageResult = std::optional<int16_t>;
    struct Stage {
        int16_t state;
        StageResult (TransferStep::*run)();
    };
    static const Stage kStages[];

    bool openImage();
    StageResult rowStart();              // S
    StageResult stageAwaitFirstReply();  // A
    StageResult stageRejectTest();       // R
    StageResult stageAwaitBlockReply();  // E, K
    StageResult stageBlockRejected();    // J
    StageResult stageReadBlock();        // B
    StageResult stageSendBlock();        // X, Z, D
    StageResult endSequence();
    void sendBlock();
    int blockSum() const;
    std::optional<int> countBlocksToSend();
    void stopTransfer();
    void finishFailed(const std::string& why);
    void notifyProgress();
    void reportEnd(TransferReport::Outcome outcome);

    Session& s_;
    ByteIo& io_;
    Connection& connection_;
    TransferObserver* observer_ = nullptr;
    TransferReport report_;
    std::string fileName_;
    std::chrono::milliseconds lastReply_{0};
    std::chrono::milliseconds requestSent_{0};
    int rejectionsInARow_ = 0;
    bool resending_ = false;
};

// Two bytes, low byte first.
std::string BinString2(int32_t ThisNumber);

}  // namespace kelvarin
