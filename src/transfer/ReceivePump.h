#pragma once

#include "core/Session.h"
#include "link/ByteIo.h"
#include "transfer/TransferStep.h"

namespace kelvarin {

// A running transfer's share of each timer tick: at most one complete reply
// frame handed to the transfer step.
class ReceivePump {
  public:
    ReceivePump(Session& session, ByteIo& io, TransferStep& step)
        : s_(session), io_(io), step_(step) {}

    void tick();

  private:
    // One poll; true with RxData set when a whole reply frame has arrived.
    bool takeReplyFrame();

    Session& s_;
    ByteIo& io_;
    TransferStep& step_;
};

}  // namespace kelvarin
