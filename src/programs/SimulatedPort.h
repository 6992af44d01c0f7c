#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

#include "platform/SerialControl.h"
#include "sim/DeviceModel.h"

namespace kelvarin {

// The time the simulated line runs on: steady time since any fixed start, and a way to let it
// pass. Tests give their own, so that the line's time passes without waiting for it.
struct LineClock {
    std::function<std::chrono::nanoseconds()> now;
    std::function<void(std::chrono::nanoseconds)> sleep;

    static LineClock steady();
};

// The simulated boot loader inside the process, behind the port interface: the demo's device
// where no pseudo-terminal can carry it. The line is paced as a 115200 baud line both ways,
// from time stamps rather than by a thread: the device takes each byte when its last bit would
// have arrived, and its output becomes readable byte by byte as it would have arrived.
class SimulatedPort : public SerialControl {
  public:
    explicit SimulatedPort(sim::DeviceOptions device = {}, LineClock clock = LineClock::steady());

    // Any name opens: the device is not looked up. The line settings are not compared: the
    // device hears whatever it is sent.
    MaybeError open(const std::string& device, const LineSettings& line) override;
    bool isOpen() const override { return open_; }
    // The device takes what is still on its way and goes back to command mode, its flash kept,
    // as a device does when its host closes the port.
    void close() override;
    void write(std::string_view bytes) override;
    std::string read() override;
    int64_t waitForBytes(int64_t emptyPolls) override;
    // The simulated line is never lost.
    MaybeError lostReason() const override { return std::nullopt; }

    const sim::DeviceModel& device() const { return device_; }

    // As the Qt port counts them: the time one empty poll stands for, and the longest a wait
    // sleeps before it returns.
    static constexpr std::chrono::nanoseconds kEmptyPoll{5000};
    static constexpr std::chrono::nanoseconds kLongestWait{10'000'000};

  private:
    struct TimedByte {
        std::chrono::nanoseconds arrival;
        char byte;
    };

    // The device takes the bytes that have arrived by `now`, and its output goes on the line.
    void deviceCatchesUp(std::chrono::nanoseconds now);
    void deviceSends(const std::string& bytes, std::chrono::nanoseconds ready);
    bool readableBy(std::chrono::nanoseconds now) const;
    // When the next byte arrives at either end; the far future when none is on its way.
    std::chrono::nanoseconds nextArrival() const;

    sim::DeviceModel device_;
    LineClock clock_;
    bool open_ = false;
    std::deque<TimedByte> toDevice_;
    std::deque<TimedByte> toHost_;
    // When each direction of the line has sent its last byte.
    std::chrono::nanoseconds toDeviceFree_{0};
    std::chrono::nanoseconds toHostFree_{0};
};

}  // namespace kelvarin
