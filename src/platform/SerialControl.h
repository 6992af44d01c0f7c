#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Error.h"

namespace kelvarin {

enum class Parity { None, Even, Odd, Mark, Space };

// How the line is driven, as an opening applies it.
struct LineSettings {
    int32_t baud = 115200;
    Parity parity = Parity::None;
    int dataBits = 8;
    int stopBits = 1;

    bool operator==(const LineSettings&) const = default;
};

// "115200,n,8,1" (baud, parity letter, data bits, stop bits) into its parts; nothing when any
// part is not a valid setting.
std::optional<LineSettings> parseLineSettings(std::string_view text);
// "115200 8N1", for messages.
std::string describeLine(const LineSettings& line);

// The number an opening's failure carries when the system refuses the user access to the device,
// or another program holds it.
inline constexpr int kOpenAccessRefused = 2;
// The number it carries when another Kelvarin process holds the board; the description says which.
inline constexpr int kOpenHeldByAnother = 8101;

// The serial port the core talks through, shaped for bytes. Every call runs on the event thread.
class SerialControl {
  public:
    virtual ~SerialControl() = default;

    // Opens `device` with `line` applied from the start. The failure carries the platform's
    // number and a description that names the device.
    virtual MaybeError open(const std::string& device, const LineSettings& line) = 0;
    virtual bool isOpen() const = 0;
    // Sends what was written first. Closing a closed port does no harm.
    virtual void close() = 0;

    // One burst: the bytes leave back to back, before the next read or close. Nothing is sent
    // while the port is closed.
    virtual void write(std::string_view bytes) = 0;
    // Everything received and not yet read, without blocking: one poll. Empty while closed.
    virtual std::string read() = 0;
    // Waits until bytes are waiting or the port is lost, at most as long as `emptyPolls` empty
    // polls would last; returns how many empty polls the time it waited stands for, at least 1.
    // A wait that must last a number of polls costs no processor this way.
    virtual int64_t waitForBytes(int64_t emptyPolls) = 0;

    // Why the port closed by itself (an unplugged adapter, a hung-up line, a failed write),
    // until the next opening; nothing when it did not.
    virtual MaybeError lostReason() const = 0;
};

}  // namespace kelvarin
