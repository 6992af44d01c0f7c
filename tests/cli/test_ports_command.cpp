// `kelvarin ports`: the listing for people and for scripts, and the command run as the real binary.
#include "cli/PortsCommand.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "RunProgram.h"
#include "TempFolder.h"
#include "platform/qt/QtPortList.h"
#include "report/ExitStatus.h"

namespace kelvarin::testing {
namespace {

const SystemPort kUsbAdapter{.path = "/dev/ttyUSB0",
                             .byId = "/dev/serial/by-id/usb-Acme_Bridge_A1B2-if00-port0",
                             .description = "USB bridge",
                             .manufacturer = "Acme",
                             .vendorId = 0x0403,
                             .productId = 0xEA60,
                             .serialNumber = "A1B2",
                             .accessible = true,
                             .latencyTimerMs = 16};
const SystemPort kLockedUart{.path = "/dev/ttyS0", .hint = kDialoutHint};
const SystemPort kVanished{.path = "/dev/ttyACM3", .hint = "No such file or directory"};
const SystemPort kNoReason{.path = "/dev/ttyS1"};

const std::string kLockedBlock =
    "/dev/ttyS0\n  access         none: " + std::string(kDialoutHint) + "\n";

struct PeopleCase {
    std::vector<SystemPort> ports;
    std::string text;
};

TEST(PortsForPeople, OneBlockAPortWithTheFieldsItHas) {
    const PeopleCase cases[] = {
        {{}, "no serial ports found\n"},
        {{kUsbAdapter},
         "/dev/ttyUSB0\n"
         "  by-id          /dev/serial/by-id/usb-Acme_Bridge_A1B2-if00-port0\n"
         "  description    USB bridge\n"
         "  manufacturer   Acme\n"
         "  USB id         0403:ea60\n"
         "  serial number  A1B2\n"
         "  latency timer  16 ms; low latency is asked for on opening\n"
         "  access         read and write\n"},
        {{kLockedUart}, kLockedBlock},
        {{kNoReason}, "/dev/ttyS1\n  access         none\n"},
        {{kLockedUart, kVanished},
         kLockedBlock + "\n/dev/ttyACM3\n  access         none: No such file or directory\n"},
    };
    for (const PeopleCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(portsForPeople(c.ports), c.text);
    }
}

TEST(PortsForPeople, OutsideTextNeitherDrivesTheTerminalNorBreaksTheBlock) {
    SystemPort port = kNoReason;
    port.description = "A\x1b[2J\r\nB\tC\xE9";
    port.serialNumber = "\xC2\x9B";
    EXPECT_EQ(portsForPeople(std::vector{port}),
              "/dev/ttyS1\n"
              "  description    A\u241B[2J\u240D\u240AB\u2409C\u27E8E9\u27E9\n"
              "  serial number  \u27E89B\u27E9\n"
              "  access         none\n");
}

// Parses `json` as an array of objects, failing the test when it is not valid JSON.
QJsonArray parsedArray(const std::string& json) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(json), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError)
        << error.errorString().toStdString() << " at " << error.offset << " in " << json;
    EXPECT_TRUE(document.isArray()) << json;
    return document.array();
}

TEST(PortsAsJson, EveryFieldReadsBackOnePortALine) {
    SystemPort hostile = kLockedUart;
    hostile.description = "say \"hi\" \\ \x07 \xFF";
    const std::vector<SystemPort> ports{kUsbAdapter, hostile};
    const std::string json = portsAsJson(ports);
    EXPECT_EQ(std::count(json.begin(), json.end(), '\n'), 4) << json;

    const QJsonArray array = parsedArray(json);
    ASSERT_EQ(array.size(), 2);
    const QJsonObject usb = array[0].toObject();
    EXPECT_EQ(usb, (QJsonObject{{"path", "/dev/ttyUSB0"},
                                {"byId", "/dev/serial/by-id/usb-Acme_Bridge_A1B2-if00-port0"},
                                {"description", "USB bridge"},
                                {"manufacturer", "Acme"},
                                {"vid", "0403"},
                                {"pid", "ea60"},
                                {"serialNumber", "A1B2"},
                                {"usb", true},
                                {"accessible", true},
                                {"hint", QJsonValue::Null},
                                {"latencyTimerMs", 16}}))
        << json;
    const QJsonObject locked = array[1].toObject();
    EXPECT_EQ(locked, (QJsonObject{{"path", "/dev/ttyS0"},
                                   {"byId", QJsonValue::Null},
                                   {"description", QString::fromUtf8("say \"hi\" \\ \a \uFFFD")},
                                   {"manufacturer", ""},
                                   {"vid", QJsonValue::Null},
                                   {"pid", QJsonValue::Null},
                                   {"serialNumber", ""},
                                   {"usb", false},
                                   {"accessible", false},
                                   {"hint", kDialoutHint},
                                   {"latencyTimerMs", QJsonValue::Null}}))
        << json;
    EXPECT_EQ(portsAsJson({}), "[]\n");
}

// ftdi_sio has the attribute, other drivers do not; a link reads through to its device.
TEST(LatencyTimer, ReadFromTheDriversAttributeWhereThereIsOne) {
    TempFolder folder{"kelvarin-sysfs"};
    std::filesystem::create_directories(folder / "sys" / "ttyUSB0");
    std::ofstream(folder / "sys" / "ttyUSB0" / "latency_timer") << "16\n";
    std::ofstream(folder / "ttyUSB0") << "";
    std::ofstream(folder / "ttyACM0") << "";
    std::filesystem::create_symlink(folder / "ttyUSB0", folder / "by-id-adapter");
    EXPECT_EQ(latencyTimerOf((folder / "by-id-adapter").string(), folder / "sys"), 16);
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
        EXPECT_EQ(port.size(), 11);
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
        if (!line.empty() && line.front() != ' ') {
            blocks.push_back(line);
        }
    }
    EXPECT_EQ(blocks, paths) << people.out;
}

}  // namespace
}  // namespace kelvarin::testing
