#include "transfer/ReceivePump.h"

#include "monitor/SerialMonitor.h"

namespace kelvarin {

void ReceivePump::tickTimer1() {
    if (s_.state.MonitorOn == 1 && monitor_ != nullptr) {
        monitor_->showArrived();
    }
    if (s_.state.TimerMode == kTimerModeTransfer) {
        transferBranch();
    }
}

void ReceivePump::transferBranch() {
    if (!s_.MSComm1.portOpen()) {
        step_.fail(lostPortReason(s_.MSComm1));
        return;
    }
    s_.state.RxData = io_.ReadNoWait(1);
    if (s_.state.RxData.empty()) {
        step_.checkReplyTimeout();
        return;
    }
    const auto length = static_cast<uint8_t>(s_.state.RxData[0]);
    s_.state.RxData = io_.ReadWait(length, kReadTimeout);
    while (step_.BinFlashFileRead("") == 1) {
    }
}

}  // namespace kelvarin
