#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kelvarin {

// How to reach a serial device that its group keeps from the user (Debian: dialout).
inline constexpr const char* kDialoutHint =
    "add yourself to the dialout group: sudo usermod -aG dialout $USER, then log in again";

// A serial port the system has. Braced defaults: a designated initializer may leave out any
// member without a warning.
struct SystemPort {
    std::string path{};  // the device: /dev/ttyUSB0
    std::string byId{};  // the /dev/serial/by-id/ link to it, which survives replugging; or ""
    std::string description{};
    std::string manufacturer{};
    std::optional<uint16_t> vendorId{};  // USB ports only
    std::optional<uint16_t> productId{};
    std::string serialNumber{};
    bool accessible = false;  // this user may read and write the device
    std::string hint{};       // when not: how to get access, else why not
    // The driver's latency timer, for drivers that have one (ftdi_sio): how long it holds what
    // it received before passing it on.
    std::optional<int> latencyTimerMs{};
};

// A port behind a USB adapter: one with a USB id. Only these are greeted or offered as
// adapters; a plain serial port may hold something else.
inline bool isUsbPort(const SystemPort& port) {
    return port.vendorId || port.productId;
}

// Where a port's latency timer is set when no program can ask for it at opening; "" when the
// opening asks (Linux) or the port has none.
std::string latencyTimerAdvice(const SystemPort& port);

}  // namespace kelvarin
