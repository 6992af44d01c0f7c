// `kelvarin ports` run as the real binary, and the latency timer read from Linux's sysfs
// (POSIX only: the programs run through fork, the timer's attribute is Linux's).
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "JsonLineReading.h"
#include "RunProgram.h"
#include "TempFolder.h"
#include "platform/qt/QtPortList.h"
#include "report/ExitStatus.h"

namespace kelvarin::testing {
namespace {

// ftdi_sio has the attribute, other drivers do not; a link reads through to its device.
TEST(LatencyTimer, ReadFromTheDriversAttributeWhereThereIsOne) {
    // Stands in for sysfs: latencyTimerOf takes the directory to search as its second argument, so
    // the test needs no real adapter.
    TempFolder folder{"kelvarin-sysfs"};
    std::filesystem::create_directories(folder / "sys" / "ttyUSB0");
    // The number carries a line end, which must not spoil the reading: "16\n" gives 16. The
    // unnamed stream closes at the end of the statement, so the text is written out before it is
    // read.
    std::ofstream(folder / "sys" / "ttyUSB0" / "latency_timer") << "16\n";
    std::ofstream(folder / "ttyUSB0") << "";
    std::ofstream(folder / "ttyACM0") << "";
    // Nothing under sys is named by-id-adapter, so 16 can come out only if the link is followed to
    // ttyUSB0 first.
    std::filesystem::create_symlink(folder / "ttyUSB0", folder / "by-id-adapter");
    EXPECT_EQ(latencyTimerOf((folder / "by-id-adapter").string(), folder / "sys"), 16);
    // A port without the attribute and a path that does not exist both give no value, rather than
    // 0.
    EXPECT_EQ(latencyTimerOf((folder / "ttyACM0").string(), folder / "sys"), std::nullopt);
    EXPECT_EQ(latencyTimerOf((folder / "absent").string(), folder / "sys"), std::nullopt);
}

// Whatever ports this machine has; none is opened.
TEST(PortsCommand, ListsThisMachinesPortsForPeopleAndForScripts) {
    const TempFolder folder("kelvarin-ports");
    const ProcessEnd json =
        runProgram(KELVARIN_BINARY, {"ports", "--json"}, folder.path().string());
    ASSERT_EQ(json.status, kExitDone) << json.err;
    EXPECT_EQ(json.err, "");
    const QJsonArray array = parsedArray(json.out);
    const QRegularExpression usbId("^[0-9a-f]{4}$");
    std::vector<std::string> paths;
    for (const QJsonValue& value : array) {
        SCOPED_TRACE(json.out);
        const QJsonObject port = value.toObject();
        // The eleven keys are the ones read below. An absent key reads as undefined, which
        // isNull() does not accept as null.
        EXPECT_EQ(port.size(), 11);
        // toInt(-1) gives -1 for anything but a whole number, so text fails here too.
        EXPECT_TRUE(port["latencyTimerMs"].isNull() || port["latencyTimerMs"].toInt(-1) >= 0);
        EXPECT_TRUE(port["path"].toString().startsWith("/dev/"));
        EXPECT_TRUE(port["byId"].isNull() ||
                    port["byId"].toString().startsWith("/dev/serial/by-id/"));
        for (const char* text : {"description", "manufacturer", "serialNumber"}) {
            EXPECT_TRUE(port[text].isString()) << text;
        }
        for (const char* id : {"vid", "pid"}) {
            EXPECT_TRUE(port[id].isNull() || usbId.match(port[id].toString()).hasMatch()) << id;
        }
        EXPECT_EQ(port["usb"].toBool(), !port["vid"].isNull() || !port["pid"].isNull());
        // toBool() gives false for a value of another type, so the type is settled before the hint
        // is compared with it.
        ASSERT_TRUE(port["accessible"].isBool());
        EXPECT_EQ(port["hint"].isNull(), port["accessible"].toBool());
        paths.push_back(port["path"].toString().toStdString());
    }

    const ProcessEnd people = runProgram(KELVARIN_BINARY, {"ports"}, folder.path().string());
    ASSERT_EQ(people.status, kExitDone) << people.err;
    EXPECT_EQ(people.err, "");
    if (paths.empty()) {
        EXPECT_EQ(people.out, "no serial ports found\n");
        return;
    }
    std::vector<std::string> blocks;
    std::istringstream lines(people.out);
    for (std::string line; std::getline(lines, line);) {
        // Only a port's heading starts in the first column; its details are indented. The headings
        // must be the JSON run's paths, in the same order.
        if (!line.empty() && line.front() != ' ') {
            blocks.push_back(line);
        }
    }
    EXPECT_EQ(blocks, paths) << people.out;
}

}  // namespace
}  // namespace kelvarin::testing
