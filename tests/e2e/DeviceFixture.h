#pragma once

// The real kelvarin binary in a folder of its own, beside one simulated device.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "RunProgram.h"
#include "SimProcess.h"
#include "TempFolder.h"

namespace kelvarin::testing {

inline const std::string kFixtures = KELVARIN_IMAGE_FIXTURES;

// Equal images, or where they first differ; never a screenful of bytes.
inline ::testing::AssertionResult sameBytes(const std::string& found, const std::string& expected) {
    if (found == expected) {
        return ::testing::AssertionSuccess();
    }
    size_t at = 0;
    while (at < found.size() && at < expected.size() && found[at] == expected[at]) {
        ++at;
    }
    return ::testing::AssertionFailure() << "sizes " << found.size() << " and " << expected.size()
                                         << ", first difference at offset " << at;
}

class DeviceFixture : public ::testing::Test {
  protected:
    ProcessEnd kelvarin(const std::vector<std::string>& args, const std::string& input = "") {
        return runProgram(KELVARIN_BINARY, args, folder.path().string(), input);
    }
    // A simulated device that dumps its flash when the end frame arrives.
    void startDevice(std::vector<std::string> options = {}) {
        options.insert(options.begin(), {"simulate", "--dump", dumpPath});
        device = std::make_unique<SimProcess>(KELVARIN_BINARY, options);
    }
    ProcessEnd flash(const std::string& hexName) {
        return kelvarin({"flash", kFixtures + "/" + hexName, "--port", device->ptyPath()});
    }
    // The dump appears just after the end frame.
    std::string dumpedFlash() { return waitForFile(dumpPath); }

    TempFolder folder{"kelvarin-e2e"};
    std::string dumpPath = folder / "flash.bin";
    std::unique_ptr<SimProcess> device;
};

}  // namespace kelvarin::testing
