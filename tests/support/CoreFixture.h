#pragma once

#include <gtest/gtest.h>

#include "FakeSerial.h"
#include "FakeSettings.h"
#include "FakeWindow.h"
#include "app/Controller.h"

namespace kelvarin::testing {

// A controller over fakes; `load()` is left to the test.
class CoreFixture : public ::testing::Test {
  protected:
    FakeSerial serial;
    FakeWindow window;
    MemorySettings settings;
    Controller core{serial, window.parts(), settings};

    AppState& state() { return core.state(); }
    LogConsole& log() { return core.session().log; }
    std::vector<std::string> lines() const { return window.Rich.lines(); }
};

}  // namespace kelvarin::testing
