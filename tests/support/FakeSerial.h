#pragma once

#include <deque>
#include <functional>
#include <string>

#include "platform/SerialControl.h"

namespace kelvarin::testing {

// A scripted serial port: each read is one poll and returns the next scripted piece (an
// empty piece is an empty poll; past the script, polls are empty), and polls are counted. A
// wait for bytes stands for one empty poll and passes at once. What the core writes is
// recorded byte for byte, burst by burst.
class FakeSerial : public SerialControl {
  public:
    MaybeError open(const std::string& device, const LineSettings& line) override {
        openedDevice = device;
        openedLine = line;
        if (failOpen) {
            return failOpen;
        }
        if (refusedOpenings > 0) {
            --refusedOpenings;
            return PlatformError{2, device + ": busy for now"};
        }
        ++opens;
        lost.reset();
        open_ = true;
        return std::nullopt;
    }
    bool isOpen() const override { return open_; }
    void close() override { open_ = false; }
    void write(std::string_view bytes) override {
        if (!open_) {
            return;
        }
        written += bytes;
        ++bursts;
        if (onWrite) {
            onWrite(written);
        }
    }
    std::string read() override {
        ++polls;
        if (!open_ || script.empty()) {
            return {};
        }
        std::string piece = std::move(script.front());
        script.pop_front();
        return piece;
    }
    int64_t waitForBytes(int64_t) override {
        ++waits;
        if (onWait) {
            onWait();
        }
        return 1;
    }
    MaybeError lostReason() const override { return lost; }

    // Scripted arrivals.
    void arrive(const std::string& bytes) { script.push_back(bytes); }
    void emptyPolls(int count) {
        script.insert(script.end(), static_cast<size_t>(count), std::string());
    }
    // What happens when an adapter is unplugged.
    void unplug(const std::string& why) {
        open_ = false;
        lost = PlatformError{9, why};
    }

    std::deque<std::string> script;
    std::string written;
    int bursts = 0;            // write calls that sent something
    std::string openedDevice;  // as the core last asked
    LineSettings openedLine{0, Parity::Space, 0, 0};
    long polls = 0;
    long waits = 0;
    int opens = 0;
    int refusedOpenings = 0;  // openings that fail before the port opens
    MaybeError failOpen, lost;
    std::function<void(const std::string&)> onWrite;
    std::function<void()> onWait;  // while the core waits for bytes

  private:
    bool open_ = false;
};

}  // namespace kelvarin::testing
