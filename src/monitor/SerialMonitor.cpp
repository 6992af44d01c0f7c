/*
 * Runs the log view as a live terminal while MonitorOn is 1. A click connects and starts a fast
 * timer, or closes the port and puts the buttons back. In between, typed characters go straight to
 * the port, and showArrived() moves what was received into the log and ends the session when the
 * port is gone.
 */
#include "monitor/SerialMonitor.h"

namespace kelvarin {

namespace {
constexpr int kTimerIntervalMs = 2;
constexpr int kLargestByte = 0xFF;
}  // namespace

void SerialMonitor::clickSerMonitor() {
    if (s_.state.MonitorOn == 0) {
        start();
    } else {
        stop();
    }
}

void SerialMonitor::start() {
    s_.window.Timer1.setEnabled(false);
    s_.state.ConnectResult = connection_.TryConnect(s_.state.BaudRate);
    // MonitorOn is still 0 and the timer off here, so the next click tries to connect again.
    if (s_.state.ConnectResult != 0) {
        io_.Flush();
        connection_.CloseChannel();
        return;
    }
    s_.state.MonitorOn = 1;
    s_.window.firmware.setVisible(false);
    s_.window.query.setVisible(false);
    s_.log.LogPrint("START serial monitor mode");
    s_.window.Timer1.setInterval(kTimerIntervalMs);
    s_.window.Timer1.setEnabled(true);
}

void SerialMonitor::stop() {
    s_.window.Timer1.setEnabled(false);
    connection_.CloseChannel();
    s_.state.MonitorOn = 0;
    s_.window.firmware.setVisible(true);
    s_.window.query.setVisible(true);
    s_.log.LogPrint("END serial monitor mode");
}

void SerialMonitor::keyPressRich(int keyCode) {
    // A character outside one byte has no wire form.
    if (s_.state.MonitorOn == 1 && keyCode >= 0 && keyCode <= kLargestByte) {
        io_.WriteBuf(std::string(1, static_cast<char>(keyCode)));
    }
}

void SerialMonitor::showArrived() {
    if (!s_.MSComm1.isOpen()) {
        s_.log.LogPrint("");
        s_.log.LogPrint(lostPortReason(s_.MSComm1));
        // CloseChannel() skips the flush on a port that is no longer open, so stop() works here
        // too.
        stop();
        return;
    }
    s_.state.RxData = io_.ReadNoWait(kBytesPerTick);
    if (!s_.state.RxData.empty()) {
        s_.log.LogPrintContSer(s_.state.RxData);
    }
}

}  // namespace kelvarin
