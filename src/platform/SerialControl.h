#pragma once

#include <cstdint>
#include <string>

#include "platform/Error.h"

namespace kelvarin {

// The serial control the core talks through (the operations of a classic
// communications control). Every call runs on the event thread.
class SerialControl {
  public:
    virtual ~SerialControl() = default;

    virtual MaybeError setCommPort(int16_t portNumber) = 0;
    virtual int16_t commPort() const = 0;
    // A device (/dev/ttyUSB0) opened in place of the port number's; empty
    // returns to the port number.
    virtual void setDevicePath(const std::string& path) = 0;
    // "115200,n,8,1": baud, parity, data bits, stop bits.
    virtual MaybeError setSettings(const std::string& settings) = 0;
    virtual MaybeError setRThreshold(int threshold) = 0;

    virtual bool portOpen() const = 0;
    // Opening may fail with the platform's number and description; closing a
    // closed port does no harm.
    virtual MaybeError setPortOpen(bool open) = 0;

    // Sends one byte at once. Does nothing while the port is closed.
    virtual void output(uint8_t byte) = 0;
    // Everything received and not yet read, without blocking (one "poll").
    // Empty while the port is closed.
    virtual std::string input() = 0;

    // Why the port closed by itself (an unplugged adapter, a failed write),
    // until the next opening; empty when it did not.
    virtual MaybeError lostReason() const = 0;
};

}  // namespace kelvarin
