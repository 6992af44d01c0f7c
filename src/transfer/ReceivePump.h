#pragma once

#include "app/Session.h"
#include "link/ByteIo.h"
#include "transfer/TransferStep.h"

namespace kelvarin {

class SerialMonitor;

// The Timer event of Timer1: the monitor's branch first, then at most one
// complete reply frame handed to the transfer step.
class ReceivePump {
  public:
    ReceivePump(Session& session, ByteIo& io, TransferStep& step)
        : s_(session), io_(io), step_(step) {}

    void setMonitor(SerialMonitor* monitor) { monitor_ = monitor; }
    void tickTimer1();

  private:
    void transferBranch();
    // One poll; true with RxData set when a whole reply frame has arrived.
    bool takeReplyFrame();

    Session& s_;
    ByteIo& io_;
    TransferStep& step_;
    SerialMonitor* monitor_ = nullptr;
};

}  // namespace kelvarin
