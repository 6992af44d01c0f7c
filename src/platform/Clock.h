#pragma once

#include <chrono>
#include <thread>

namespace kelvarin {

// Time as the core sees it, for the few waits that are bounded by time.
class Clock {
  public:
    virtual ~Clock() = default;
    virtual std::chrono::milliseconds now() const = 0;
    // Gives the processor away for a while: a wait that has nothing to poll.
    virtual void pause(std::chrono::milliseconds duration) = 0;
};

class SteadyClock : public Clock {
  public:
    std::chrono::milliseconds now() const override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
    }
    void pause(std::chrono::milliseconds duration) override {
        std::this_thread::sleep_for(duration);
    }
};

}  // namespace kelvarin
