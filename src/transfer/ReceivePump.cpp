#include "transfer/ReceivePump.h"

namespace kelvarin {

void ReceivePump::tick() {
    if (!s_.MSComm1.isOpen()) {
        step_.fail(FailureReason::PortLost, lostPortReason(s_.MSComm1));
        return;
    }
    if (s_.state.FlashState == AwaitQuietLine) {
        step_.checkQuietLine();
        return;
    }
    if (!takeReplyFrame()) {
        step_.checkReplyTimeout();
        return;
    }
    while (step_.BinFlashFileRead("") == kCallAgain) {
    }
}

// A frame is used only whole: its rest may trail the length byte by far more
// than a count of polls lasts (a USB adapter holds bytes for milliseconds), and
// a cut-off frame taken early would make its late bytes read as a new frame.
bool ReceivePump::takeReplyFrame() {
    s_.state.RxData.clear();
    io_.poll();
    const std::string& pending = io_.pending();
    if (pending.empty()) {
        return false;
    }
    const auto frameLength = static_cast<int32_t>(1 + static_cast<uint8_t>(pending[0]));
    if (static_cast<int32_t>(pending.size()) < frameLength) {
        return false;
    }
    s_.state.RxData = io_.takeFront(frameLength).substr(1);
    return true;
}

}  // namespace kelvarin
