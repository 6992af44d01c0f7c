#pragma once

#include <deque>
#include <functional>
#include <string>

#include "platform/SerialControl.h"

namespace kelvarin::testing {

// A scripted serial control: each poll returns the next scripted piece (an
// empty piece is an empty poll; past the script, polls are empty), and polls
// are counted. What the core writes is recorded byte for byte.
class FakeSerial : public SerialControl {
  public:
    MaybeError setCommPort(int16_t portNumber) override {
        commPort_ = portNumber;
        return failCommPort;
    }
    int16_t commPort() const override { return commPort_; }
    void setDevicePath(const std::string& path) override { devicePath = path; }
    MaybeError setSettings(const std::string& settings) override {
        settingsText = settings;
        return failSettings;
    }
    MaybeError setRThreshold(int threshold) override {
        rThreshold = threshold;
        return failRThreshold;
    }
    bool portOpen() const override { return open_; }
    MaybeError setPortOpen(bool open) override {
        if (open && failOpen) {
            return failOpen;
        }
        if (open && refusedOpenings > 0) {
            --refusedOpenings;
            return PlatformError{2, "busy for now"};
        }
        if (open) {
            ++opens;
            lost.reset();
        }
        open_ = open;
        return std::nullopt;
    }
    void output(uint8_t byte) override {
        if (open_) {
            written += static_cast<char>(byte);
            if (onWrite) {
                onWrite(written);
            }
        }
    }
    std::string input() override {
        ++polls;
        if (!open_ || script.empty()) {
            return {};
        }
        std::string piece = std::move(script.front());
        script.pop_front();
        return piece;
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
    std::string settingsText;
    std::string devicePath;  // as the core last set it
    int rThreshold = -1;
    long polls = 0;
    int opens = 0;
    int refusedOpenings = 0;  // openings that fail before the port opens
    MaybeError failCommPort, failSettings, failRThreshold, failOpen, lost;
    std::function<void(const std::string&)> onWrite;

  private:
    int16_t commPort_ = 0;
    bool open_ = false;
};

}  // namespace kelvarin::testing
