// Telling when ports may have changed: folders watched where the names live, and the poll that
// stands in for udev where it does not run.
#include "platform/qt/PortEvents.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <filesystem>
#include <fstream>

#include "QtTestHelpers.h"
#include "TempFolder.h"

namespace kelvarin::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kWaitMs = 10000;
constexpr int kTellings = 1 + static_cast<int>(std::size(PortEvents::kAgainAfter));

// Folders alone: neither udev nor the poll can be what tells.
PortEvents::Setup foldersOnly(std::function<std::vector<std::string>()> folders) {
    return {.folders = std::move(folders), .udev = false, .pollWithoutUdev = false};
}

TEST(PortEventsTest, ALinkMadeOrRemovedInAWatchedFolderIsToldAndToldAgainLater) {
    TempFolder folder{"kelvarin-events"};
    const std::string watched = folder.path().string();
    PortEvents events(foldersOnly([&watched] { return std::vector<std::string>{watched}; }));
    ASSERT_EQ(events.systemSource(), PortEvents::SystemSource::None);
    EXPECT_EQ(events.watchedFolders(), std::vector<std::string>{watched});
    QSignalSpy changed(&events, &PortEvents::changed);

    fs::create_symlink("/dev/null", folder / "board");
    ASSERT_TRUE(waitUntil([&] { return changed.count() >= 1; }, kWaitMs)) << "a link made";
    // udev's late names and serial numbers are caught by the tellings that follow.
    ASSERT_TRUE(waitUntil([&] { return changed.count() >= kTellings; }, kWaitMs));
    EXPECT_EQ(changed.count(), kTellings) << "one burst, one telling and its follow-ups";

    changed.clear();
    fs::remove(folder / "board");
    EXPECT_TRUE(waitUntil([&] { return changed.count() >= 1; }, kWaitMs)) << "a link removed";
}

// A folder not made yet (/dev/serial/by-id before the first adapter) is watched from its
// parent, and in itself once it appears; when it goes, from its parent again.
TEST(PortEventsTest, AFolderMadeLaterIsWatchedOnceItAppears) {
    TempFolder parent{"kelvarin-events"};
    const fs::path byId = parent / "by-id";
    PortEvents events(foldersOnly([&] {
        return std::vector<std::string>{(fs::exists(byId) ? byId : parent.path()).string()};
    }));
    EXPECT_EQ(events.watchedFolders(), std::vector<std::string>{parent.path().string()});
    QSignalSpy changed(&events, &PortEvents::changed);

    fs::create_directory(byId);
    ASSERT_TRUE(waitUntil([&] { return changed.count() >= 1; }, kWaitMs));
    EXPECT_EQ(events.watchedFolders(), std::vector<std::string>{byId.string()});

    changed.clear();
    fs::create_symlink("/dev/null", byId / "usb-Acme-if00");
    EXPECT_TRUE(waitUntil([&] { return changed.count() >= 1; }, kWaitMs)) << "inside the new one";

    changed.clear();
    fs::remove_all(byId);
    ASSERT_TRUE(waitUntil([&] { return changed.count() >= 1; }, kWaitMs));
    EXPECT_TRUE(waitUntil(
        [&] { return events.watchedFolders() == std::vector<std::string>{parent.path().string()}; },
        kWaitMs));
}

TEST(PortEventsTest, WithoutUdevTheNamesOfUsbPortsArePolled) {
    TempFolder dev{"kelvarin-events"};
    fs::create_directory(dev / "by-id");
    PortEvents events({.udev = false,
                       .polledNames = {(dev / "ttyUSB*").string(), (dev / "by-id" / "*").string()},
                       .pollWithoutUdev = true});
    ASSERT_EQ(events.systemSource(), PortEvents::SystemSource::Poll);
    QSignalSpy changed(&events, &PortEvents::changed);

    std::ofstream(dev / "ttyUSB0") << "";
    EXPECT_TRUE(waitUntil([&] { return changed.count() >= 1; }, kWaitMs)) << "a port node";
    changed.clear();
    fs::create_symlink("../ttyUSB0", dev / "by-id" / "usb-Acme-if00");
    EXPECT_TRUE(waitUntil([&] { return changed.count() >= 1; }, kWaitMs)) << "a by-id link";
    changed.clear();
    fs::remove(dev / "ttyUSB0");
    EXPECT_TRUE(waitUntil([&] { return changed.count() >= 1; }, kWaitMs)) << "a node gone";
}

}  // namespace
}  // namespace kelvarin::testing
