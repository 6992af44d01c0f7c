#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "FakeSerial.h"
#include "FakeSettings.h"
#include "FakeWindow.h"
#include "TempFolder.h"
#include "app/Controller.h"
#include "core/FailureReason.h"

namespace kelvarin {
// A failure's class shows by its word in a test's report.
inline void PrintTo(FailureReason reason, std::ostream* out) {
    *out << reasonWord(reason);
}
}  // namespace kelvarin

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

// The platform's fakes, and the log as lines.
class FakePlatform : public ::testing::Test {
  protected:
    std::vector<std::string> lines() const { return window.Rich.lines(); }
    // The device answers the query request with `answer`.
    void deviceAnswers(const std::string& answer) {
        serial.onWrite = [this, answer](const std::string& written) {
            if (written.size() >= 2 && written.compare(written.size() - 2, 2, "@q") == 0) {
                serial.arrive(answer);
            }
        };
    }

    FakeSerial serial;
    FakeWindow window;
    MemorySettings settings;
    FakeClock clock;
};

// The link's units over fakes, for tests of one unit: the test owns the shared record.
class LinkFixture : public FakePlatform {
  protected:
    // A port that is already open, as a command finds it after its opening.
    void openPort() { serial.open("/dev/ttyFAKE", LineSettings{}); }

    Session session{serial, window.parts(), settings, clock};
    ByteIo io{session};
    Connection connection{session, io};
};

// The whole core over fakes, driven as a front end drives it: through its handlers, read
// through status(). `load()` is left to the test.
class CoreFixture : public FakePlatform {
  protected:
    // "An update is running": a one-block image sent to a device that answered, which has not
    // replied to the update request yet. The log and the wire are cleared afterwards.
    void startAnUpdate() {
        TempFolder folder{"kelvarin-update"};
        const std::filesystem::path previous = std::filesystem::current_path();
        std::filesystem::current_path(folder.path());  // temp.bin lands here
        std::ofstream("board.hex") << ":0100000000FF\n:00000001FF\n";
        deviceAnswers("k");
        core.updateFirmware({"board.hex", [](const std::string&) { return false; }});
        std::filesystem::current_path(previous);
        ASSERT_TRUE(core.status().updateRunning) << window.Rich.text();
        serial.onWrite = nullptr;
        serial.written.clear();
        window.Rich = FakeLogView();
    }

    Controller core{serial, window.parts(), settings, clock};
};

}  // namespace kelvarin::testing
