#include "transfer/TransferStep.h"

#include <numeric>

#include "link/Frames.h"

namespace kelvarin {

namespace {
constexpr int kBlankBlockSum = 64 * 0xFF;
constexpr int kTimerIntervalMs = 2;

std::string hexAddress(int32_t address) {
    return "0x" + HexString(address, 4);
}
}  // namespace

// Stages run in this order within one call; each acts only when FlashState
// holds its state as it is reached, and the first result ends the call.
const TransferStep::Stage TransferStep::kStages[] = {
    {AwaitFirstReply, &TransferStep::stageAwaitFirstReply},
    {AwaitBlockReply, &TransferStep::stageRejectTest},
    {AwaitBlockReply, &TransferStep::stageAwaitBlockReply},
    {BlockRejected, &TransferStep::stageBlockRejected},
    {ReadBlock, &TransferStep::stageReadBlock},
    {SendBlock, &TransferStep::stageSendBlock},
};

std::string BinString2(int32_t ThisNumber) {
    std::string bytes(2, '\0');
    bytes[0] = static_cast<char>(ThisNumber - 256 * (ThisNumber / 256));
    bytes[1] = static_cast<char>(ThisNumber / 256);
    return bytes;
}

int16_t TransferStep::BinFlashFileRead(const std::string& sFileName) {
    fileName_ = sFileName;
    if (s_.state.FlashState == Idle) {
        return rowStart().value_or(0);
    }
    lastReply_ = s_.clock.now();
    for (const Stage& stage : kStages) {
        if (s_.state.FlashState != stage.state) {
            continue;
        }
        if (const StageResult result = (this->*stage.run)()) {
            return *result;
        }
    }
    return 0;
}

std::string TransferStep::ReadBin(int32_t lgth) {
    std::string bytes(static_cast<size_t>(lgth), '\0');
    s_.state.FileNum.read(bytes.data(), lgth);
    bytes.resize(static_cast<size_t>(s_.state.FileNum.gcount()));
    s_.state.BlockStart = s_.state.FilePos;
    s_.state.FilePos += lgth;
    return bytes;
}

std::optional<int> TransferStep::countBlocksToSend() {
    AppState& st = s_.state;
    if (st.FileLen <= 0 || st.FileLen % wire::kBlockSize != 0) {
        return std::nullopt;
    }
    std::string image(static_cast<size_t>(st.FileLen), '\0');
    st.FileNum.read(image.data(), st.FileLen);
    if (st.FileNum.gcount() != st.FileLen) {
        return std::nullopt;
    }
    st.FileNum.seekg(0);
    int blocks = 0;
    for (size_t offset = 0; offset < image.size(); offset += wire::kBlockSize) {
        blocks += image.find_first_not_of('\xFF', offset) < offset + wire::kBlockSize ? 1 : 0;
    }
    return blocks;
}

// Opens the image and counts the blocks to send; false, with the transfer
// failed, when the image cannot be used.
bool TransferStep::openImage() {
    AppState& st = s_.state;
    if (st.FileNum.is_open()) {
        st.FileNum.close();
    }
    st.FileNum.clear();
    st.FileNum.open(fileName_, std::ios::binary | std::ios::ate);
    if (!st.FileNum) {
        finishFailed("cannot open the image file " + fileName_);
        return false;
    }
    st.FileLen = static_cast<int32_t>(st.FileNum.tellg());
    st.FileNum.seekg(0);
    const std::optional<int> blocksToSend = countBlocksToSend();
    if (!blocksToSend) {
        st.FileNum.close();
        finishFailed("cannot read the image file " + fileName_ + " as whole 64-byte blocks");
        return false;
    }
    report_.blocksToSend = *blocksToSend;
    return true;
}

TransferStep::StageResult TransferStep::rowStart() {
    AppState& st = s_.state;
    requestSent_ = s_.clock.now();
    report_ = TransferReport{};
    st.BlockStart = 0;
    st.FilePos = 0;
    if (!openImage()) {
        return 0;
    }
    s_.log.LogPrint("Open socket...");
    s_.log.LogPrint("Wait for ack...");
    io_.WriteBuf(wire::kUpdateRequest);
    st.FlashState = AwaitFirstReply;
    st.TimerMode = kTimerModeTransfer;
    s_.window.Timer1.setInterval(kTimerIntervalMs);
    s_.window.Timer1.setEnabled(true);
    lastReply_ = s_.clock.now();
    rejectionsInARow_ = 0;
    resending_ = false;
    if (observer_ != nullptr) {
        observer_->transferStarted(report_);
    }
    return 0;
}

TransferStep::StageResult TransferStep::stageAwaitFirstReply() {
    s_.log.LogPrint("Ack received...");
    s_.log.LogPrint("read & send bin file..." + fileName_);
    s_.log.LogPrint(" ");
    s_.state.FlashState = ReadBlock;
    return std::nullopt;
}

TransferStep::StageResult TransferStep::stageRejectTest() {
    if (replyRejects(s_.state.RxData)) {
        s_.state.FlashState = BlockRejected;
    }
    return std::nullopt;
}

TransferStep::StageResult TransferStep::stageAwaitBlockReply() {
    rejectionsInARow_ = 0;
    if (s_.state.FilePos >= s_.state.FileLen) {
        return endSequence();
    }
    s_.log.LogPrintCont("k");
    s_.state.FlashState = ReadBlock;
    return std::nullopt;
}

TransferStep::StageResult TransferStep::stageBlockRejected() {
    s_.log.LogPrintCont("r");
    if (++rejectionsInARow_ >= kMaxRejectionsInARow) {
        fail("the block at " + hexAddress(s_.state.BlockStart) + " was rejected " +
             std::to_string(kMaxRejectionsInARow) + " times in a row");
        return 0;
    }
    resending_ = true;
    s_.state.FlashState = SendBlock;
    return 0;
}

TransferStep::StageResult TransferStep::stageReadBlock() {
    s_.state.BlockData = ReadBin(wire::kBlockSize);
    if (s_.state.BlockData.size() != wire::kBlockSize) {
        fail("cannot read the image file at " + hexAddress(s_.state.BlockStart));
        return 0;
    }
    s_.state.FlashState = SendBlock;
    return std::nullopt;
}

int TransferStep::blockSum() const {
    const std::string& block = s_.state.BlockData;
    return std::accumulate(block.begin(), block.end(), 0,
                           [](int sum, char byte) { return sum + static_cast<uint8_t>(byte); });
}

TransferStep::StageResult TransferStep::stageSendBlock() {
    const bool blank = blockSum() == kBlankBlockSum;
    if (blank && s_.state.FilePos < s_.state.FileLen) {
        s_.state.FlashState = ReadBlock;
        return 1;
    }
    if (blank) {
        return endSequence();
    }
    sendBlock();
    s_.state.FlashState = AwaitBlockReply;
    return 0;
}

void TransferStep::sendBlock() {
    AppState& st = s_.state;
    st.BlockAddr = BinString2(st.BlockStart);
    st.BlockSum = BinString2(blockSum());
    s_.log.LogPrintCont(".");
    SendFrame(io_, std::string(1, static_cast<char>(wire::kAddressTag)) + st.BlockAddr +
                       static_cast<char>(wire::kBlockSize));
    for (size_t offset = 0; offset < st.BlockData.size(); offset += wire::kDataFrameBytes) {
        SendFrame(io_, std::string_view(st.BlockData).substr(offset, wire::kDataFrameBytes));
    }
    SendFrame(io_, std::string(1, static_cast<char>(wire::kChecksumTag)) + st.BlockSum);
    (resending_ ? report_.resends : report_.blocksSent) += 1;
    resending_ = false;
    notifyProgress();
}

void TransferStep::stopTransfer() {
    AppState& st = s_.state;
    st.FileNum.close();
    st.FlashState = Idle;
    st.BlockAddr.clear();
    st.TimerMode = 0;
    s_.window.Timer1.setInterval(0);
    s_.window.Timer1.setEnabled(false);
}

TransferStep::StageResult TransferStep::endSequence() {
    s_.log.LogPrint(" ");
    s_.log.LogPrint("End...");
    stopTransfer();
    SendFrame(io_, std::string(1, static_cast<char>(wire::kEndTag)));
    connection_.CloseChannel();
    reportEnd(TransferReport::Outcome::Done);
    return 0;
}

void TransferStep::fail(const std::string& why) {
    if (s_.state.TimerMode != kTimerModeTransfer) {
        return;
    }
    stopTransfer();
    finishFailed(why);
}

void TransferStep::finishFailed(const std::string& why) {
    s_.log.LogPrint(" ");
    s_.log.LogPrint("UPDATE FAILED: " + why + " - the device was not fully updated");
    connection_.CloseChannel();
    report_.failure = why;
    reportEnd(TransferReport::Outcome::Failed);
}

void TransferStep::reportEnd(TransferReport::Outcome outcome) {
    report_.outcome = outcome;
    report_.seconds = std::chrono::duration<double>(s_.clock.now() - requestSent_).count();
    if (observer_ != nullptr) {
        observer_->transferEnded(report_);
    }
}

void TransferStep::checkReplyTimeout() {
    if (s_.clock.now() - lastReply_ >= kReplyTimeout) {
        fail("no reply from the device for " + std::to_string(kReplyTimeout.count() / 1000) + " s");
    }
}

void TransferStep::notifyProgress() {
    if (observer_ != nullptr) {
        observer_->transferProgress(report_);
    }
}

}  // namespace kelvarin
