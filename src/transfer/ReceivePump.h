#pragma once

#include "app/Session.h"
#include "link/ByteIo.h"
#include "transfer/TransferStep.h"

namespace kelvarin {

class SerialMonitor;

// The Timer event of Timer1: the monitor's branch first, then at most one
// reply frame handed to the transfer step.
class ReceivePump {
  public:
    ReceivePump(Session& session, ByteIo& io, TransferStep& step)
        : s_(session), io_(io), step_(step) {}

    void setMonitor(SerialMonitor* monitor) { monitor_ = monitor; }
    void tickTimer1();

  private:
    void transferBranch();

    Session& s_;
    ByteIo& io_;
    TransferStep& step_;
    SerialMonitor* monitor_ = nullptr;
};

}  // namespace kelvarin
