/*
 * Sends a firmware image to the device block by block and decides how the transfer ends.
 * startUpdate stores the image and sends the request; after that ReceivePump::tick hands over
 * reply frames through BinFlashFileRead, and FlashState selects the stages that run. Blocks that
 * hold nothing but 0xFF are skipped. After the last block the state is AwaitQuietLine and the
 * ticks go to checkQuietLine, which ends the sequence once the line has stayed silent long enough.
 * Success and failure both close the channel and reach the observer through reportEnd.
 */
#include "transfer/TransferStep.h"

#include <algorithm>
#include <numeric>

#include "core/Crc32.h"
#include "core/Hex.h"
#include "link/Frames.h"

namespace kelvarin {

namespace {
// With 64-byte blocks this is 64 * 255 = 16320, a sum that is reached only when every byte is
// 0xFF.
constexpr int kBlankBlockSum = kBlockSize * 0xFF;
constexpr int kTimerIntervalMs = 2;
}  // namespace

// Stages run in this order within one call; each acts only when FlashState
// holds its state as it is reached, and the first result ends the call.
const TransferStep::Stage TransferStep::kStages[] = {
    {AwaitFirstReply, &TransferStep::requestAnswered},
    {AwaitBlockReply, &TransferStep::checkForRejection},
    {AwaitBlockReply, &TransferStep::blockAccepted},
    {BlockRejected, &TransferStep::resendRejectedBlock},
    {ReadBlock, &TransferStep::readNextBlock},
    {SendBlock, &TransferStep::sendOrSkipBlock},
};

// Low byte first: 16320 (0x3FC0) becomes C0 3F. Two bytes hold 0 to 65535; higher bits are cut
// off.
std::string BinString2(int32_t number) {
    std::string bytes(2, '\0');
    bytes[0] = static_cast<char>(number - 256 * (number / 256));
    bytes[1] = static_cast<char>(number / 256);
    return bytes;
}

int16_t TransferStep::startUpdate(std::string image, std::string hexFile,
                                  const std::string& imageName) {
    image_ = std::move(image);
    hexFile_ = std::move(hexFile);
    // Idle makes the call below start a new transfer, whatever state the last one left. The image
    // has to be stored by then, as startTransfer opens it at once.
    s_.state.FlashState = Idle;
    return BinFlashFileRead(imageName);
}

int16_t TransferStep::BinFlashFileRead(const std::string& imageName) {
    imageName_ = imageName;
    if (s_.state.FlashState == Idle) {
        return startTransfer().value_or(kWaitForReply);
    }
    // The pump comes here only after a whole reply frame, so entering restarts the reply timeout.
    lastReply_ = s_.clock.now();
    if (s_.state.FlashState == AwaitBlockReply) {
        // Has to come before the stages, because sendBlock overwrites blockSent_, from which the
        // wait is measured.
        noteReplyWait();
    }
    for (const Stage& stage : kStages) {
        if (s_.state.FlashState != stage.state) {
            continue;
        }
        // Tests whether the stage returned a result, not what its value is. An accepted block
        // returns none, so one call can go on through readNextBlock to sendOrSkipBlock.
        if (const StageResult result = (this->*stage.run)()) {
            return *result;
        }
    }
    return kWaitForReply;
}

std::string TransferStep::ReadBin(int32_t length) {
    std::string bytes(static_cast<size_t>(length), '\0');
    FileNum.read(bytes.data(), length);
    bytes.resize(static_cast<size_t>(FileNum.gcount()));
    // BlockStart is where this block begins and FilePos where the next one does: after the third
    // 64-byte block they are 128 and 192. A short read still advances FilePos by the full length.
    BlockStart = FilePos;
    FilePos += length;
    return bytes;
}

// The transfer sends the image this update converted, never whatever a file of
// that name holds by now: another instance may have replaced it meanwhile.
bool TransferStep::openImage() {
    // An empty image needs its own test, since 0 is a multiple of the block size.
    if (image_.empty() || image_.size() % kBlockSize != 0) {
        // Calls finishFailed directly: fail() would return without a report, as TimerMode is not
        // yet set for this transfer.
        finishFailed(FailureReason::ImageFile,
                     "no converted image of whole 64-byte blocks to send");
        return false;
    }
    // Setting a new string does not reset the stream's error flags; an end-of-file state left by
    // earlier reads would make the next ones fail.
    FileNum.clear();
    FileNum.str(image_);
    FileLen = static_cast<int32_t>(image_.size());
    report_.blocksToSend = countNonBlankBlocks(image_);
    report_.imageCrc = crc32(image_);
    report_.hexFile = hexFile_;
    return true;
}

TransferStep::StageResult TransferStep::startTransfer() {
    AppState& st = s_.state;
    // Taken before the image is opened, because a failure there already reports the seconds since
    // the request.
    requestSent_ = s_.clock.now();
    report_ = TransferReport{};
    BlockStart = 0;
    FilePos = 0;
    if (!openImage()) {
        return kWaitForReply;
    }
    s_.log.LogPrint("Open socket...");
    s_.log.LogPrint("Wait for ack...");
    io_.WriteBuf(wire::kUpdateRequest);
    st.FlashState = AwaitFirstReply;
    st.TimerMode = kTimerModeTransfer;
    s_.window.Timer1.setInterval(kTimerIntervalMs);
    s_.window.Timer1.setEnabled(true);
    // No reply has come yet, so the timeout for the first one counts from the request.
    lastReply_ = s_.clock.now();
    longestReplyWait_ = std::chrono::milliseconds{0};
    rejectionsInARow_ = 0;
    resending_ = false;
    if (observer_ != nullptr) {
        observer_->transferStarted(report_);
    }
    return kWaitForReply;
}

TransferStep::StageResult TransferStep::requestAnswered() {
    s_.log.LogPrint("Ack received...");
    s_.log.LogPrint("read & send bin file..." + imageName_);
    s_.log.LogPrint(" ");
    s_.state.FlashState = ReadBlock;
    return std::nullopt;
}

// On acceptance the state stays AwaitBlockReply, which lets blockAccepted run next; a rejection
// changes it, so that stage is passed over.
TransferStep::StageResult TransferStep::checkForRejection() {
    if (replyRejects(s_.state.RxData)) {
        s_.state.FlashState = BlockRejected;
    }
    return std::nullopt;
}

TransferStep::StageResult TransferStep::blockAccepted() {
    rejectionsInARow_ = 0;
    // FilePos already points past the block just accepted: with a 128-byte image it is 128 after
    // the second block, and nothing is left to read.
    if (FilePos >= FileLen) {
        return awaitQuietLine();
    }
    s_.log.LogPrintCont("k");
    s_.state.FlashState = ReadBlock;
    return std::nullopt;
}

TransferStep::StageResult TransferStep::resendRejectedBlock() {
    s_.log.LogPrintCont("r");
    // This rejection is counted too, so a limit of N tolerates N - 1 in a row; blockAccepted sets
    // the count back to 0.
    if (++rejectionsInARow_ >= kMaxRejectionsInARow) {
        fail(FailureReason::Rejected, "the block at " + hexAddress(BlockStart) + " was rejected " +
                                          std::to_string(kMaxRejectionsInARow) + " times in a row");
        return kWaitForReply;
    }
    resending_ = true;
    s_.state.FlashState = SendBlock;
    return kWaitForReply;
}

TransferStep::StageResult TransferStep::readNextBlock() {
    BlockData = ReadBin(kBlockSize);
    if (BlockData.size() != kBlockSize) {
        fail(FailureReason::ImageFile, "cannot read the image at " + hexAddress(BlockStart));
        return kWaitForReply;
    }
    s_.state.FlashState = SendBlock;
    return std::nullopt;
}

// The cast matters where char is signed: a 0xFF byte would add -1, and a blank block would not
// reach kBlankBlockSum.
int TransferStep::blockSum() const {
    const std::string& block = BlockData;
    return std::accumulate(block.begin(), block.end(), 0,
                           [](int sum, char byte) { return sum + static_cast<uint8_t>(byte); });
}

TransferStep::StageResult TransferStep::sendOrSkipBlock() {
    const bool blank = blockSum() == kBlankBlockSum;
    if (blank && FilePos < FileLen) {
        s_.state.FlashState = ReadBlock;
        // ReadBlock comes before this stage in kStages, so the loop has already passed it; only a
        // new call can read the next block.
        return kCallAgain;
    }
    if (blank) {
        // A blank last block is not sent, so no reply will come to move the transfer on.
        return awaitQuietLine();
    }
    if (!lineIsQuiet()) {
        failOutOfStep();
        return kWaitForReply;
    }
    sendBlock();
    s_.state.FlashState = AwaitBlockReply;
    return kWaitForReply;
}

// A reply is due only after a block went out: a byte already waiting now
// belongs to no block, and every reply after it would be read one block late.
bool TransferStep::lineIsQuiet() {
    io_.poll();
    return io_.pending().empty();
}

void TransferStep::failOutOfStep() {
    const size_t count = io_.pending().size();
    fail(FailureReason::OutOfStep, "the device's replies are out of step with the blocks (" +
                                       std::to_string(count) +
                                       (count == 1 ? " unexpected byte)" : " unexpected bytes)"));
}

void TransferStep::noteReplyWait() {
    longestReplyWait_ = std::max(longestReplyWait_, s_.clock.now() - blockSent_);
}

TransferStep::StageResult TransferStep::awaitQuietLine() {
    s_.state.FlashState = AwaitQuietLine;
    quietSince_ = s_.clock.now();
    return kWaitForReply;
}

void TransferStep::checkQuietLine() {
    if (!lineIsQuiet()) {
        failOutOfStep();
        return;
    }
    // A surplus reply may take as long as the slowest real one, so the wait is twice that: 30 ms
    // gives 60 ms, within the two limits. If no block was sent, the shortest settle time applies.
    const auto settle = std::clamp(2 * longestReplyWait_, kShortestSettle, kLongestSettle);
    if (s_.clock.now() - quietSince_ >= settle) {
        endSequence();
    }
}

void TransferStep::sendBlock() {
    BlockAddr = BinString2(BlockStart);
    BlockSum = BinString2(blockSum());
    s_.log.LogPrintCont(".");
    SendFrame(io_, std::string(1, static_cast<char>(wire::kAddressTag)) + BlockAddr +
                       static_cast<char>(kBlockSize));
    // substr clips the last piece when the block is not a multiple of the frame size.
    for (size_t offset = 0; offset < BlockData.size(); offset += wire::kDataFrameBytes) {
        SendFrame(io_, std::string_view(BlockData).substr(offset, wire::kDataFrameBytes));
    }
    SendFrame(io_, std::string(1, static_cast<char>(wire::kChecksumTag)) + BlockSum);
    // Reply waits count from here, after the checksum frame, so the time spent sending the block
    // is not part of them.
    blockSent_ = s_.clock.now();
    (resending_ ? report_.resends : report_.blocksSent) += 1;
    resending_ = false;
    notifyProgress();
}

void TransferStep::stopTransfer() {
    AppState& st = s_.state;
    FileNum.str({});
    st.FlashState = Idle;
    BlockAddr.clear();
    st.TimerMode = 0;
    s_.window.Timer1.setInterval(0);
    s_.window.Timer1.setEnabled(false);
}

TransferStep::StageResult TransferStep::endSequence() {
    s_.log.LogPrint(" ");
    s_.log.LogPrint("End...");
    // Clears TimerMode before the end frame is sent, so a fail() from here on does nothing and the
    // end is reported once.
    stopTransfer();
    SendFrame(io_, std::string(1, static_cast<char>(wire::kEndTag)));
    if (!endFrameWentOut()) {
        finishFailed(FailureReason::PortLost,
                     lostPortReason(s_.MSComm1) + " as the end frame went out");
        return kWaitForReply;
    }
    connection_.CloseChannel();
    reportEnd(TransferReport::Outcome::Done);
    return kWaitForReply;
}

// Polling sends what is written; a line that hangs up as the end frame goes
// out shows as a lost port within these polls.
bool TransferStep::endFrameWentOut() {
    s_.window.frmMain.refresh();
    // These polls have to come before CloseChannel, or the end frame might still be waiting to be
    // sent.
    io_.watchLine(kPollsAfterEndFrame);
    return s_.MSComm1.isOpen();
}

// Ends a running transfer. Without one it does nothing, so a second failure cannot replace the
// first or be reported again.
void TransferStep::fail(FailureReason reason, const std::string& why) {
    if (s_.state.TimerMode != kTimerModeTransfer) {
        return;
    }
    stopTransfer();
    finishFailed(reason, why);
}

void TransferStep::finishFailed(FailureReason reason, const std::string& why) {
    s_.log.LogPrint(" ");
    s_.log.LogPrint("UPDATE FAILED: " + why + " - the device was not fully updated");
    connection_.CloseChannel();
    report_.failure = why;
    report_.reason = reason;
    reportEnd(TransferReport::Outcome::Failed);
}

double TransferStep::secondsSinceRequest() const {
    return std::chrono::duration<double>(s_.clock.now() - requestSent_).count();
}

void TransferStep::reportEnd(TransferReport::Outcome outcome) {
    report_.outcome = outcome;
    report_.seconds = secondsSinceRequest();
    if (observer_ != nullptr) {
        observer_->transferEnded(report_);
    }
}

// Bytes of an incomplete frame do not extend the time: lastReply_ moves only when BinFlashFileRead
// is called.
void TransferStep::checkReplyTimeout() {
    if (s_.clock.now() - lastReply_ < kReplyTimeout) {
        return;
    }
    const std::string& partial = io_.pending();
    const std::string seconds = std::to_string(kReplyTimeout.count() / 1000) + " s";
    if (partial.empty()) {
        fail(FailureReason::ReplyTimeout, "no reply from the device for " + seconds);
        return;
    }
    // The first pending byte is the frame's length and is not counted: 3 bytes pending with a
    // first byte of 5 read as "stopped after 2 of its 5 bytes".
    fail(FailureReason::ReplyTimeout,
         "the device's reply stopped after " + std::to_string(partial.size() - 1) + " of its " +
             std::to_string(static_cast<uint8_t>(partial[0])) + " bytes for " + seconds);
}

void TransferStep::notifyProgress() {
    report_.seconds = secondsSinceRequest();
    if (observer_ != nullptr) {
        observer_->transferProgress(report_);
    }
}

}  // namespace kelvarin
