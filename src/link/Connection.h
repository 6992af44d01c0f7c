#pragma once

#include <cstdint>

#include "link/ByteIo.h"

namespace kelvarin {

// Why the port is no longer open, for a log line: "the port was lost (reason)".
std::string lostPortReason(const SerialControl& port);

// Opening and closing the port, the connect handshake, and "query firmware".
class Connection {
  public:
    Connection(Session& session, ByteIo& io) : s_(session), io_(io) {}

    // 0 when the port is open and the device answered "k"; nonzero otherwise.
    int16_t TryConnect(int32_t baudRate);
    // Logs and discards what is pending, closes the port, logs the closing line.
    void CloseChannel();
    // Click of `query`.
    void clickQuery();
    // What the device said of its firmware at the last greeting; empty when it said nothing.
    const std::string& firmwareVersion() const { return firmwareVersion_; }
    // Why the last TryConnect failed, on one line; empty after a success.
    const std::string& failure() const { return failure_; }

  private:
    // 0 when the port opened cleanly; otherwise TryConnect's result.
    int16_t openPhase(int32_t baudRate);
    int16_t handshake();
    void collect(MaybeError error);
    void showFailure();

    Session& s_;
    ByteIo& io_;
    MaybeError pending_;  // the latest failure of the opening phase
    std::string firmwareVersion_;
    std::string failure_;
};

}  // namespace kelvarin
