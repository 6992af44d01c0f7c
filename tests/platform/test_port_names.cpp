/*
 * Checks the two steps from a user's port to a device: text is parsed into either a COM number or
 * a device path, and a number is then turned into a device through the settings. The second step
 * is checked only off Windows, as its results are Unix device names.
 */
#include <gtest/gtest.h>

#include "FakeSettings.h"
#include "platform/PortNames.h"

namespace kelvarin::testing {
namespace {

#ifndef _WIN32
TEST(PortNamesTest, ComNIsTheMappedDeviceElseTtySNMinusOne) {
    MemorySettings settings;
    // Only COM1 is mapped, so 2 and 5 fall back to the ttyS names, which count from 0: COM2 is
    // ttyS1.
    settings.values[{"kelvarin", "PortNames", "COM1"}] = "/dev/ttyUSB0";
    EXPECT_EQ(portDevice(1, settings), "/dev/ttyUSB0");
    EXPECT_EQ(portDevice(2, settings), "/dev/ttyS1");
    EXPECT_EQ(portDevice(5, settings), "/dev/ttyS4");
}
#endif

TEST(PortNamesTest, PortArgumentTakesOneToFiveComNOrAPath) {
    const struct {
        const char* text;
        std::optional<int16_t> number;  // nothing: a device path, or refused when path is empty
        const char* path;
    } cases[] = {
        {"1", 1, ""},
        {"5", 5, ""},
        {"COM7", 7, ""},
        {"com12", 12, ""},
        {"COM255", 255, ""},
        {"/dev/ttyUSB0", std::nullopt, "/dev/ttyUSB0"},
        {"./pty", std::nullopt, "./pty"},
    };
    for (const auto& c : cases) {
        const std::optional<PortChoice> choice = parsePortArgument(c.text);
        ASSERT_TRUE(choice.has_value()) << c.text;
        EXPECT_EQ(choice->number, c.number) << c.text;
        EXPECT_EQ(choice->devicePath, c.path) << c.text;
    }
    // A bare number ends at 5, one behind COM at 255. Text such as 2a or COMx is refused and not
    // taken for a device path.
    for (const char* refused : {"", "0", "6", "COM", "COM0", "COM256", "COMx", "2a", "-1", " 1"}) {
        EXPECT_FALSE(parsePortArgument(refused).has_value()) << refused;
    }
}

}  // namespace
}  // namespace kelvarin::testing
