/*
 * Drives the core through choices of a serial port and reads back their effects: the log lines,
 * the four COM marks, the stored ComPort text, the status and the device the next opening asks
 * for. ComPort holds either kind of choice, a digit for a COM port or a path for a device. A
 * stored value must be set before the core is loaded, because loading is what restores it. Clicked
 * choices are logged and stored, while choices for one run leave the stored text alone.
 */
#include <gtest/gtest.h>

#include "CoreFixture.h"
#include "PlatformNames.h"

namespace kelvarin::testing {
namespace {

// A serial device chosen by its path, beside COM1 to COM4.
class DeviceChoiceTest : public CoreFixture {
  protected:
    // What the next opening asks of the serial port.
    void open() {
        // The opening is made to fail because these tests need only the device asked for, which
        // openedDevice records even then.
        serial.failOpen = PlatformError{2, "no device here"};
        core.queryFirmware();
    }
};

TEST_F(DeviceChoiceTest, ChoosingADeviceLogsItUnmarksComNStoresItAndTheNextOpeningUsesIt) {
    // Loading restores this choice and logs it, which is why COM2 heads the expected lines before
    // the click.
    settings.setInitValue("ComPort", "2");
    core.load();
    core.clickCommDevice("/dev/ttyUSB0");

    EXPECT_EQ(lines(), (std::vector<std::string>{"communication on COM2:",
                                                 "communication on /dev/ttyUSB0:"}));
    EXPECT_EQ(window.marks(), (std::vector<bool>{false, false, false, false}));
    EXPECT_EQ(settings.initValue("ComPort"), "/dev/ttyUSB0");
    EXPECT_EQ(core.status().devicePath, "/dev/ttyUSB0");
    open();
    EXPECT_EQ(serial.openedDevice, "/dev/ttyUSB0");
}

TEST_F(DeviceChoiceTest, ChoosingComNAfterADeviceReturnsToComN) {
    core.load();
    core.clickCommDevice("/dev/ttyACM0");
    core.clickComm(3);

    EXPECT_EQ(lines().back(), "communication on COM3:");
    EXPECT_EQ(window.marks(), (std::vector<bool>{false, false, true, false}));
    EXPECT_EQ(settings.initValue("ComPort"), "3");
    // The empty path shows that the number counts again; a path left here would contradict the
    // COM3 mark.
    EXPECT_EQ(core.status().devicePath, "");
    open();
    EXPECT_EQ(serial.openedDevice, testing::comDevice(3));
}

TEST_F(DeviceChoiceTest, AnEmptyPathChoosesNothing) {
    core.load();
    core.clickComm(1);
    // The empty path leaves no log line and does not overwrite the COM1 choice made just before.
    core.clickCommDevice("");
    EXPECT_EQ(lines(), (std::vector<std::string>{"communication on COM1:"}));
    EXPECT_EQ(settings.initValue("ComPort"), "1");
}

struct StoredDeviceCase {
    const char* stored;
    bool selected;
};

class StoredDeviceTest : public DeviceChoiceTest,
                         public ::testing::WithParamInterface<StoredDeviceCase> {};

// The device need not be there at start-up: it may be plugged in later.
TEST_P(StoredDeviceTest, AStoredDevicePathIsSelectedAgain) {
    const StoredDeviceCase& c = GetParam();
    settings.setInitValue("ComPort", c.stored);
    core.load();

    // A path leaves the number at 5, the value it also has when nothing is selected, so the number
    // alone cannot tell the two cases apart.
    EXPECT_EQ(core.status().portNumber, 5);
    EXPECT_EQ(window.marks(), (std::vector<bool>{false, false, false, false}));
    if (c.selected) {
        EXPECT_EQ(lines(),
                  (std::vector<std::string>{std::string("communication on ") + c.stored + ":"}));
        EXPECT_EQ(core.status().devicePath, c.stored);
        // Restoring a path writes it back once; a rejected text causes no save at all.
        EXPECT_EQ(settings.saves, 1);
        EXPECT_EQ(settings.initValue("ComPort"), c.stored);
    } else {
        EXPECT_EQ(window.Rich.text(), "");
        EXPECT_EQ(core.status().devicePath, "");
        EXPECT_EQ(settings.saves, 0);
    }
}

// The accepted texts start with /dev/ and name something after it. The bare folder, a leading
// space, a missing first slash and another folder are each turned down.
INSTANTIATE_TEST_SUITE_P(
    StoredValues, StoredDeviceTest,
    ::testing::Values(StoredDeviceCase{"/dev/ttyUSB0", true},
                      StoredDeviceCase{"/dev/serial/by-id/usb-FTDI_FT232R-if00-port0", true},
                      StoredDeviceCase{"/dev/kelvarin-unplugged", true},
                      StoredDeviceCase{"/dev/", false}, StoredDeviceCase{"ttyUSB0", false},
                      StoredDeviceCase{"dev/ttyUSB0", false},
                      StoredDeviceCase{" /dev/ttyUSB0", false},
                      StoredDeviceCase{"/home/tech/ttyUSB0", false}));

TEST_F(DeviceChoiceTest, TheCommandLinePortReplacesAStoredDeviceForThisRunOnly) {
    settings.setInitValue("ComPort", "/dev/ttyUSB0");
    core.load();
    core.usePortForThisRun(PortChoice{int16_t{3}, {}});
    EXPECT_EQ(core.status().devicePath, "");
    EXPECT_EQ(core.status().portNumber, 3);
    EXPECT_EQ(settings.initValue("ComPort"), "/dev/ttyUSB0");

    // A --port path is chosen for this run only: nothing is logged or stored.
    core.clickCommDevice("/dev/ttyUSB1");
    // The click above may save too, so the count is taken after it and the comparison covers only
    // the run's own choice.
    const int saves = settings.saves;
    core.usePortForThisRun(PortChoice{std::nullopt, "/dev/ttyACM0"});
    EXPECT_EQ(core.status().devicePath, "/dev/ttyACM0");
    EXPECT_EQ(core.status().device, "/dev/ttyACM0");
    EXPECT_EQ(lines().back(), "communication on /dev/ttyUSB1:");
    EXPECT_EQ(settings.saves, saves);
}

// A run on a port of its own logs that port, never the one the window remembers.
TEST_F(DeviceChoiceTest, ARunOnAPortOfItsOwnLogsThatPortAndNotTheStoredOne) {
    struct Case {
        PortChoice port;
        std::string line;
    };
    // Where the system's name for COM3 differs from "COM3", the expected line adds it in brackets,
    // so a name X gives "communication on COM3 (X):".
    const std::string com3 = comDevice(3);
    const Case cases[] = {
        {PortChoice{.devicePath = "/dev/ttyUSB3"}, "communication on /dev/ttyUSB3:"},
        {PortChoice{.number = int16_t{3}},
         "communication on COM3" + (com3 == "COM3" ? "" : " (" + com3 + ")") + ":"},
        {PortChoice{.automatic = true}, ""},  // named once the scan has settled it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        settings.setInitValue("ComPort", "2");
        // All cases share one core and one log, so only the lines past this count belong to the
        // current case.
        const size_t before = lines().size();
        core.loadForThisRun(c.port);
        const std::vector<std::string> all = lines();
        const std::vector<std::string> logged(all.begin() + static_cast<ptrdiff_t>(before),
                                              all.end());
        EXPECT_EQ(logged,
                  c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line});
        // The stored choice is still reported as 2 although the run uses another port.
        EXPECT_EQ(core.status().storedPortChoice, "2");
    }
}

TEST_F(DeviceChoiceTest, AFailedOpeningNamesTheDeviceAndComNKeepsItsPrompt) {
    core.load();
    core.clickCommDevice("/dev/ttyUSB0");
    // The failure stays set for both queries, so the second prompt, about COM2, carries the same
    // system text with /dev/ttyUSB0 in it.
    serial.failOpen = PlatformError{2, "/dev/ttyUSB0: No such file or directory"};
    core.queryFirmware();
    core.clickComm(2);
    core.queryFirmware();
    EXPECT_TRUE(core.status().lastConnectionFailed);

    ASSERT_EQ(window.messageBox.shown.size(), 2u);
    // The prompt is built from the error's code, the port's name, a CR LF and the error's text. A
    // path stands bare, while a COM port gets the article "la".
    EXPECT_EQ(window.messageBox.shown[0].prompt,
              "2 - Impossibile aprire /dev/ttyUSB0\r\n/dev/ttyUSB0: No such file or directory");
    EXPECT_EQ(window.messageBox.shown[1].prompt,
              "2 - Impossibile aprire la COM2\r\n/dev/ttyUSB0: No such file or directory");
}

}  // namespace
}  // namespace kelvarin::testing
