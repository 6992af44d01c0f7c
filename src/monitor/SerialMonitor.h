#pragma once

#include <cstdint>

#include "core/Session.h"
#include "link/ByteIo.h"
#include "link/Connection.h"

namespace kelvarin {

// The log view as a terminal on the port.
class SerialMonitor {
  public:
    SerialMonitor(Session& session, ByteIo& io, Connection& connection)
        : s_(session), io_(io), connection_(connection) {}

    // Click of `SerMonitor`: starts the monitor, or stops it.
    void clickSerMonitor();
    // KeyPress of `Rich`: the typed character goes to the device.
    void keyPressRich(int keyCode);
    // The monitor's branch of the tick: shows up to 16 received bytes.
    void showArrived();

    static constexpr int32_t kBytesPerTick = 16;

  private:
    void start();
    void stop();

    Session& s_;
    ByteIo& io_;
    Connection& connection_;
};

}  // namespace kelvarin
