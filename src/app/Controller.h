#pragma once

#include <cstdint>

#include "app/PortSelection.h"
#include "app/Session.h"
#include "app/Shell.h"
#include "image/NewFirmware.h"
#include "link/ByteIo.h"
#include "link/Connection.h"
#include "monitor/SerialMonitor.h"
#include "transfer/ReceivePump.h"
#include "transfer/TransferStep.h"

namespace kelvarin {

// Owns the shared record and wires the front ends' events to the units.
// Front ends call these handlers and nothing else.
class Controller {
  public:
    Controller(SerialControl& serial, WindowParts window, SettingsStore& settings,
               Clock& clock = steadyClock());

    void load() { shell_.load(); }
    void clickAbout() { shell_.clickAbout(); }
    void clickExit() { shell_.clickExit(); }
    void clickComm(int portNumber) { ports_.clickComm(portNumber); }
    void clickQuery();
    void clickFirmware() { newFirmware_.clickFirmware(); }
    void clickSerMonitor();
    void keyPressRich(int KeyAscii) { monitor_.keyPressRich(KeyAscii); }
    void tickTimer1() { pump_.tickTimer1(); }

    void setTransferObserver(TransferObserver* observer) { transfer_.setObserver(observer); }

    AppState& state() { return session_.state; }
    Session& session() { return session_; }
    ByteIo& io() { return io_; }
    Connection& connection() { return connection_; }
    TransferStep& transfer() { return transfer_; }
    const NewFirmware& newFirmware() const { return newFirmware_; }

    static Clock& steadyClock();

  private:
    // Taking the port from under a running transfer would stall it.
    bool refuseDuringTransfer(const char* command);

    Session session_;
    PortSelection ports_;
    Shell shell_;
    ByteIo io_;
    Connection connection_;
    TransferStep transfer_;
    ReceivePump pump_;
    NewFirmware newFirmware_;
    SerialMonitor monitor_;
};

}  // namespace kelvarin
