/*
 * Runs the core from loading to exit and checks what it shows, stores and sends. Loading restores
 * a port only from an exact stored text; otherwise the number stays 5 and no mark is set. A click
 * then marks, logs and stores its port, even when the settings cannot be written. About and exit
 * leave the log empty.
 */
#include <gtest/gtest.h>

#include "CoreFixture.h"
#include "PlatformNames.h"

namespace kelvarin::testing {
namespace {

using StartUpAboutExitTest = CoreFixture;

TEST_F(StartUpAboutExitTest, FirstRunSelectsNothingAndKeepsPortFive) {
    core.load();
    EXPECT_EQ(window.Rich.text(), "");
    EXPECT_EQ(core.status().portNumber, 5);
    EXPECT_FALSE(core.status().updateRunning);
    EXPECT_FALSE(core.status().monitorRunning);
    EXPECT_EQ(core.status().storedPortChoice, "");
    EXPECT_EQ(window.marks(), (std::vector<bool>{false, false, false, false}));
    EXPECT_EQ(settings.saves, 0);
    // Having nothing selected does not stop a query: it opens port 5 at 115200 baud.
    core.queryFirmware();
    EXPECT_EQ(serial.openedDevice, testing::comDevice(5));
    EXPECT_EQ(serial.openedLine.baud, 115200);
}

struct RestoreCase {
    const char* stored;
    int16_t port;  // 5: nothing selected
};

class RestoreTest : public CoreFixture, public ::testing::WithParamInterface<RestoreCase> {};

TEST_P(RestoreTest, OnlyTheTextsOneToFourSelectAPort) {
    const RestoreCase& c = GetParam();
    settings.setInitValue("ComPort", c.stored);
    core.load();

    EXPECT_EQ(core.status().storedPortChoice, c.stored);
    EXPECT_EQ(core.status().portNumber, c.port);
    // Marks count from zero and ports from one, so port 3 sets the mark at index 2. With port 5
    // all four stay false, and the index is never formed.
    std::vector<bool> expectedMarks(4, false);
    if (c.port <= 4) {
        expectedMarks[static_cast<size_t>(c.port - 1)] = true;
        EXPECT_EQ(lines(), (std::vector<std::string>{"communication on COM" +
                                                     std::to_string(c.port) + ":"}));
        // Restoring a choice saves it once, with the text unchanged.
        EXPECT_EQ(settings.saves, 1);
        EXPECT_EQ(settings.initValue("ComPort"), c.stored);
    } else {
        EXPECT_EQ(window.Rich.text(), "");
        EXPECT_EQ(settings.saves, 0);
    }
    EXPECT_EQ(window.marks(), expectedMarks);
}

// "01", " 3" and "COM1" would pass a lenient number parser, so they show that the whole text must
// match. "5" is refused as well: it ends at port 5 with no log line and no save, just like the
// empty text.
INSTANTIATE_TEST_SUITE_P(StoredChoices, RestoreTest,
                         ::testing::Values(RestoreCase{"1", 1}, RestoreCase{"2", 2},
                                           RestoreCase{"3", 3}, RestoreCase{"4", 4},
                                           RestoreCase{"01", 5}, RestoreCase{" 3", 5},
                                           RestoreCase{"5", 5}, RestoreCase{"COM1", 5},
                                           RestoreCase{"", 5}));

TEST_F(StartUpAboutExitTest, ChoosingAPortMarksItLogsItAndStoresIt) {
    core.load();
    core.clickComm(2);
    // Choosing the same port again is not skipped: it logs a second line and makes a second save.
    core.clickComm(2);
    EXPECT_EQ(core.status().portNumber, 2);
    EXPECT_EQ(window.marks(), (std::vector<bool>{false, true, false, false}));
    EXPECT_EQ(lines(),
              (std::vector<std::string>{"communication on COM2:", "communication on COM2:"}));
    EXPECT_EQ(settings.initValue("ComPort"), "2");
    EXPECT_EQ(settings.saves, 2);
}

TEST_F(StartUpAboutExitTest, AFailedSettingsWriteIsToldOnceAndTheChoiceStillHolds) {
    // Every save fails from here on. The first click adds the notice after its own line; the
    // second adds only its COM4 line, so the notice does not repeat.
    settings.failSaves =
        PlatformError{1, "/home/tech/.config/kelvarin/kelvarin.ini: cannot be written"};
    core.load();
    core.clickComm(3);
    core.clickComm(4);
    EXPECT_EQ(core.status().portNumber, 4);
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "communication on COM3:",
                           "settings not saved: /home/tech/.config/kelvarin/kelvarin.ini: cannot "
                           "be written (choices are remembered until the program ends)",
                           "communication on COM4:"}));
}

TEST_F(StartUpAboutExitTest, AboutShowsFourLinesEachEndedByACarriageReturn) {
    core.load();
    core.clickAbout();
    ASSERT_EQ(window.messageBox.shown.size(), 1u);
    const ShownMessage& about = window.messageBox.shown[0];
    EXPECT_EQ(about.style, MessageStyle::OkCancelInformation);
    // 65 is 1 for the OK and Cancel buttons plus 64 for the information icon, as in the Windows
    // message box styles.
    EXPECT_EQ(static_cast<int>(about.style), 65);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(about.prompt.rfind("Versione 2.0\r", 0), 0u);
    EXPECT_EQ(std::count(about.prompt.begin(), about.prompt.end(), '\r'), 4);
    EXPECT_EQ(about.prompt.back(), '\r');
    EXPECT_EQ(about.prompt.find('\n'), std::string::npos);
    EXPECT_EQ(window.Rich.text(), "");
}

TEST_F(StartUpAboutExitTest, ExitEndsTheProgramWithoutLoggingOrSending) {
    core.load();
    core.clickExit();
    EXPECT_TRUE(window.frmMain.ended);
    EXPECT_EQ(window.Rich.text(), "");
    EXPECT_EQ(serial.written, "");
}

}  // namespace
}  // namespace kelvarin::testing
