#pragma once

#include <gtest/gtest.h>

#include <chrono>

#include "FakeSerial.h"
#include "FakeSettings.h"
#include "FakeWindow.h"
#include "app/Controller.h"

namespace kelvarin::testing {

class FakeClock : public Clock {
  public:
    std::chrono::milliseconds now() const override { return time; }
    void pause(std::chrono::milliseconds duration) override {
        time += duration;
        paused += duration;
    }
    std::chrono::milliseconds time{1000000};
    std::chrono::milliseconds paused{0};
};

// A controller over fakes; `load()` is left to the test.
class CoreFixture : public ::testing::Test {
  protected:
    FakeSerial serial;
    FakeWindow window;
    MemorySettings settings;
    FakeClock clock;
    Controller core{serial, window.parts(), settings, clock};

    AppState& state() { return core.unitsForTesting().session.state; }
    LogConsole& log() { return core.unitsForTesting().session.log; }
    ByteIo& io() { return core.unitsForTesting().io; }
    Connection& connection() { return core.unitsForTesting().connection; }
    TransferStep& transfer() { return core.unitsForTesting().transfer; }
    const NewFirmware& newFirmware() { return core.unitsForTesting().newFirmware; }
    std::vector<std::string> lines() const { return window.Rich.lines(); }
};

}  // namespace kelvarin::testing
