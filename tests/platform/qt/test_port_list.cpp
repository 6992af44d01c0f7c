// Finding the stable /dev/serial/by-id/ name of a port.
#include "platform/qt/QtPortList.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "TempFolder.h"

namespace kelvarin::testing {
namespace {

namespace fs = std::filesystem;

// A /dev of its own: two devices, and by-id links to them as udev makes them (relative).
class LinkToDeviceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::ofstream(folder / "ttyUSB0");
        std::ofstream(folder / "ttyUSB1");
        fs::create_directories(byId);
        fs::create_symlink("../ttyUSB1", byId / "usb-Acme_B-if00");
        fs::create_symlink("../ttyUSB0", byId / "usb-Acme_A-if00");
        fs::create_symlink("../ttyUSB1", byId / "usb-Acme_B-if01");
        fs::create_symlink("../gone", byId / "usb-Acme_C-if00");
    }

    std::string device(const std::string& name) const { return (folder / name).string(); }

    TempFolder folder{"kelvarin-by-id"};
    fs::path byId = folder / "by-id";
};

TEST_F(LinkToDeviceTest, TheFirstLinkByNameThatLeadsToTheDevice) {
    EXPECT_EQ(linkToDevice(device("ttyUSB0"), byId), (byId / "usb-Acme_A-if00").string());
    EXPECT_EQ(linkToDevice(device("ttyUSB1"), byId), (byId / "usb-Acme_B-if00").string());
    // The same device reached through a link of its own.
    fs::create_symlink("ttyUSB1", folder / "modem");
    EXPECT_EQ(linkToDevice(device("modem"), byId), (byId / "usb-Acme_B-if00").string());
}

TEST_F(LinkToDeviceTest, NoneForAnUnlinkedOrMissingDeviceOrFolder) {
    std::ofstream(folder / "ttyS0");
    EXPECT_EQ(linkToDevice(device("ttyS0"), byId), "");
    EXPECT_EQ(linkToDevice(device("gone"), byId), "");
    EXPECT_EQ(linkToDevice(device("ttyUSB0"), folder / "no-such-folder"), "");
}

}  // namespace
}  // namespace kelvarin::testing
