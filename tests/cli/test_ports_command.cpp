// `kelvarin ports`: the listing for people and for scripts.
#include "cli/PortsCommand.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <vector>

#include "JsonLineReading.h"
#include "platform/SystemPorts.h"
#include "platform/qt/QtPortList.h"
#include "report/ExitStatus.h"

namespace kelvarin::testing {
namespace {

// Fills every field but the hint, so each line of the listing appears once. The ids show the
// formatting: 0x0403 keeps its leading zero and 0xEA60 is printed in lower case.
const SystemPort kUsbAdapter{.path = "/dev/ttyUSB0",
                             .byId = "/dev/serial/by-id/usb-Acme_Bridge_A1B2-if00-port0",
                             .description = "USB bridge",
                             .manufacturer = "Acme",
                             .vendorId = 0x0403,
                             .productId = 0xEA60,
                             .serialNumber = "A1B2",
                             .accessible = true,
                             .latencyTimerMs = 16};
// The next three ports cannot be opened and carry no USB ids; they differ in the reason given: the
// dialout hint, a system error, or none.
const SystemPort kLockedUart{.path = "/dev/ttyS0", .hint = kDialoutHint};
const SystemPort kVanished{.path = "/dev/ttyACM3", .hint = "No such file or directory"};
const SystemPort kNoReason{.path = "/dev/ttyS1"};

// Kept apart because two cases use it, once alone and once followed by another block.
const std::string kLockedBlock =
    "/dev/ttyS0\n  access         none: " + std::string(kDialoutHint) + "\n";

// Where no program can ask for low latency (Windows), where to set it follows.
std::string systemsLatencyAdvice(const SystemPort& port) {
    // The advice depends on the system, so the expected text asks the same function; where it is
    // empty, no line is expected.
    const std::string advice = latencyTimerAdvice(port);
    return advice.empty() ? "" : "  latency timer  " + advice + "\n";
}

struct PeopleCase {
    std::vector<SystemPort> ports;
    std::string text;
};

// Fields without a value get no line, but access is printed for every port here. A blank line
// separates two blocks and none follows the last; an empty list gives a sentence instead of empty
// output.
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
         "  latency timer  16 ms; low latency is asked for on opening\n" +
             systemsLatencyAdvice(kUsbAdapter) + "  access         read and write\n"},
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
    // Escape, CR, LF and tab must come out as visible control pictures, and the lone byte E9,
    // which is not valid UTF-8, as its hex value in brackets. A raw line feed here would otherwise
    // start a false line in the block.
    port.description = "A\x1b[2J\r\nB\tC\xE9";
    // This is U+009B in UTF-8, a control that some terminals take as the start of a command. It is
    // shown as 9B, its code, and not as its two bytes.
    port.serialNumber = "\xC2\x9B";
    EXPECT_EQ(portsForPeople(std::vector{port}),
              "/dev/ttyS1\n"
              "  description    A\u241B[2J\u240D\u240AB\u2409C\u27E8E9\u27E9\n"
              "  serial number  \u27E89B\u27E9\n"
              "  access         none\n");
}

TEST(PortsAsJson, EveryFieldReadsBackOnePortALine) {
    SystemPort hostile = kLockedUart;
    // The quotes, the backslash and the bell need escaping in JSON, and FF is not valid UTF-8, so
    // it reads back as U+FFFD.
    hostile.description = "say \"hi\" \\ \x07 \xFF";
    const std::vector<SystemPort> ports{kUsbAdapter, hostile};
    const std::string json = portsAsJson(ports);
    // Two ports give four lines: the opening bracket, one line for each port and the closing
    // bracket.
    EXPECT_EQ(std::count(json.begin(), json.end(), '\n'), 4) << json;

    const QJsonArray array = parsedArray(json);
    ASSERT_EQ(array.size(), 2);
    const QJsonObject usb = array[0].toObject();
    // Whole objects are compared, so a missing or extra key fails as well as a wrong value.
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
    // Absent values take two forms that a script must tell apart: the link, ids, hint and latency
    // are null, while the manufacturer and serial number are empty strings.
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
    // Without ports, both brackets share one line, so the output is still a valid array.
    EXPECT_EQ(portsAsJson({}), "[]\n");
}

}  // namespace
}  // namespace kelvarin::testing
