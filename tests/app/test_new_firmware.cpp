/*
 * Drives "new firmware" from the choice of a file to the end of a transfer, against a fake window,
 * serial port, settings store and clock. clickFirmware() gets the file from a dialog, while
 * updateFirmware() is handed a path and a callback that answers the question about code outside
 * the image. Both go through the same steps: convert the HEX file, write temp.bin, open the port,
 * greet the device, send the update request; a step that fails ends the attempt. Timer ticks then
 * carry the transfer on as replies arrive. The tests judge by the log lines, the bytes written to
 * the port and the controller's status.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "CoreFixture.h"
#include "TempFolder.h"
#include "app/NewFirmware.h"

namespace kelvarin::testing {
namespace {

namespace fs = std::filesystem;

// A small valid HEX file: 16 bytes at 0x0000 and the end record.
constexpr const char* kGoodHex =
    ":10000000000102030405060708090A0B0C0D0E0F78\n"
    ":00000001FF\n";
// 16 bytes of code, then 4 bytes above the image that would never be sent.
constexpr const char* kCodeAboveTheImageHex =
    ":10000000000102030405060708090A0B0C0D0E0F78\n"
    ":04F80000EF00F00025\n"
    ":00000001FF\n";
// The record's bytes add up to 0x10 + 0x78 = 0x88, so its right checksum is 0x100 - 0x88 = 0x78.
// This one ends in 79, one too many.
constexpr const char* kBadChecksumHex =
    ":10000000000102030405060708090A0B0C0D0E0F79\n"
    ":00000001FF\n";

// Runs in a folder of its own, since temp.bin lands in the working directory.
class NewFirmwareTest : public CoreFixture {
  protected:
    // The HEX file goes in a subfolder, so that the folder saved as FirmDir can be told from the
    // working directory that gets temp.bin.
    void SetUp() override {
        previous = fs::current_path();
        fs::create_directories(folder.path() / "fw");
        fs::current_path(folder.path());
        hexPath = (folder / "fw/board.hex").string();
    }
    // Goes back before the `folder` member is destroyed, so the working directory is no longer
    // inside it and the next test starts where this one did.
    void TearDown() override { fs::current_path(previous); }
    // Binary mode keeps the bytes as given; text mode would turn line feeds into CR LF on Windows.
    void writeFile(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }

    TempFolder folder{"kelvarin-newfw"};
    fs::path previous;
    std::string hexPath;
};

// The fake dialog has been given no answer, which counts as a cancel. It is opened with the saved
// folder, and after that neither the settings, the log, the port nor the disk may show a trace of
// the attempt.
TEST_F(NewFirmwareTest, CancelChangesNothing) {
    settings.setInitValue("FirmDir", "/somewhere");
    core.clickFirmware(window.CommonDialog1);
    EXPECT_EQ(window.CommonDialog1.opened, 1);
    EXPECT_EQ(window.CommonDialog1.initDir, "/somewhere");
    EXPECT_EQ(window.CommonDialog1.dialogTitle, "Open  FLASH   bin file");
    EXPECT_EQ(window.CommonDialog1.filter(), "*.hex");
    EXPECT_EQ(window.CommonDialog1.defaultExt, "hex");
    EXPECT_EQ(settings.initValue("FirmDir"), "/somewhere");
    EXPECT_EQ(core.status().firmwareOutcome, NewFirmware::Outcome::Cancelled);
    EXPECT_EQ(serial.opens, 0);
    EXPECT_EQ(window.Rich.text(), "");
    EXPECT_FALSE(fs::exists("temp.bin"));
}

// The port fails last, so what the earlier steps leave behind can be seen: the saved folder and
// the converted image both outlive the failed connection.
TEST_F(NewFirmwareTest, FolderIsSavedBeforeTheConversionAndKeptWhenConnectionFails) {
    writeFile(hexPath, kGoodHex);
    window.CommonDialog1.answer = hexPath;
    serial.failOpen = PlatformError{2, "no such port"};
    core.clickFirmware(window.CommonDialog1);
    // No folder had been saved when the dialog opened; the one checked next was stored after the
    // choice.
    EXPECT_EQ(window.CommonDialog1.initDir, "");
    EXPECT_EQ(settings.initValue("FirmDir"), (folder.path() / "fw").string());
    EXPECT_EQ(core.status().firmwareOutcome, NewFirmware::Outcome::ConnectionFailed);
    EXPECT_FALSE(core.status().updateRunning);
    ASSERT_TRUE(fs::exists("temp.bin"));
    // The image file has its full size, 0xF800 = 63488 bytes, although the HEX file places just
    // 16.
    EXPECT_EQ(fs::file_size("temp.bin"), 0xF800u);
    EXPECT_EQ(lines().front(), "read & convert file..." + hexPath);
    EXPECT_EQ(window.frmMain.refreshes, 1);
    EXPECT_EQ(serial.written, "");
    EXPECT_EQ(window.Rich.text().find("send firmware update request"), std::string::npos);
}

// The checksum is found wrong before temp.bin is touched, so an image from an earlier run survives
// a refused file byte for byte.
TEST_F(NewFirmwareTest, RefusedFileLeadsToNoConnectionAndKeepsTheOldImage) {
    writeFile("temp.bin", "old image");
    writeFile(hexPath, kBadChecksumHex);
    window.CommonDialog1.answer = hexPath;
    core.clickFirmware(window.CommonDialog1);
    // The whole log is compared, so a further step that logged anything would fail here. The
    // message counts lines from 1 and gives both checksums in hex.
    EXPECT_EQ(lines(),
              (std::vector<std::string>{"read & convert file..." + hexPath,
                                        "line 1: checksum mismatch (expected 78, found 79)"}));
    EXPECT_EQ(serial.opens, 0);
    std::ifstream image("temp.bin");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(image), {}), "old image");
}

TEST_F(NewFirmwareTest, UnreadableFileIsReportedAndNothingFollows) {
    window.CommonDialog1.answer = (folder / "missing.hex").string();
    core.clickFirmware(window.CommonDialog1);
    // Stops the test here if the second line is absent, since the next check indexes it.
    ASSERT_EQ(lines().size(), 2u);
    EXPECT_NE(lines()[1].find("missing.hex"), std::string::npos);
    EXPECT_EQ(serial.opens, 0);
}

// Nothing was opened by the attempt, so nothing is closed: the failure box is the last word.
TEST_F(NewFirmwareTest, FailedOpeningEndsTheLogAtItsFirstLine) {
    writeFile(hexPath, kGoodHex);
    window.CommonDialog1.answer = hexPath;
    // Three ways for the opening to fail: an absent device, a refusal of access, and a port that
    // is already open when the click comes.
    const struct {
        const char* name;
        std::function<void(FakeSerial&)> port;
    } cases[] = {
        {"absent port",
         [](FakeSerial& port) {
             port.failOpen = PlatformError{2, "/dev/ttyS4: No such file"};
         }},
        {"port refused to the user",
         [](FakeSerial& port) {
             port.failOpen = PlatformError{kOpenAccessRefused, "/dev/ttyS4: Permission denied"};
         }},
        {"port found open", [](FakeSerial& port) { port.open("/dev/ttyS4", LineSettings{}); }},
    };
    for (const auto& c : cases) {
        // Assigning new fakes in place clears the last case's error, open state, log and boxes,
        // while references to these objects stay valid.
        serial = FakeSerial();
        window.Rich = FakeLogView();
        window.messageBox.shown.clear();
        c.port(serial);
        core.clickFirmware(window.CommonDialog1);
        EXPECT_EQ(core.status().firmwareOutcome, NewFirmware::Outcome::ConnectionFailed) << c.name;
        EXPECT_EQ(window.messageBox.shown.size(), 1u) << c.name;
        EXPECT_EQ(lines().back(), "COM port initialize") << c.name;
        EXPECT_EQ(window.Rich.text().find("SERIAL CHANNEL CLOSED"), std::string::npos) << c.name;
        // Holds for the third case too, whose port was open before the click.
        EXPECT_FALSE(serial.isOpen()) << c.name;
        EXPECT_EQ(serial.written, "") << c.name;
    }
}

// Here the port does open and the greeting then fails, so unlike a failed opening the attempt has
// something to close, and the closing line ends the log.
TEST_F(NewFirmwareTest, FailedHandshakeLeavesThePortClosed) {
    writeFile(hexPath, kGoodHex);
    window.CommonDialog1.answer = hexPath;
    deviceAnswers("");
    core.clickFirmware(window.CommonDialog1);
    EXPECT_TRUE(core.status().lastConnectionFailed);
    EXPECT_FALSE(serial.isOpen());
    EXPECT_EQ(lines().back(), "SERIAL CHANNEL CLOSED");
    // The next attempt connects at once instead of failing on a port left open.
    deviceAnswers("k1.07");
    core.clickFirmware(window.CommonDialog1);
    EXPECT_FALSE(core.status().lastConnectionFailed);
    EXPECT_TRUE(window.messageBox.shown.empty());
}

TEST_F(NewFirmwareTest, ConnectedDeviceGetsTheUpdateRequest) {
    writeFile(hexPath, kGoodHex);
    window.CommonDialog1.answer = hexPath;
    deviceAnswers("k1.07");
    core.clickFirmware(window.CommonDialog1);
    // Two writes in a row: the greeting \"@q\", then the update request, \"@\" and 0x11. The
    // length is passed so that the comparison covers exactly these four bytes.
    EXPECT_EQ(serial.written, std::string("@q@\x11", 4));
    const std::vector<std::string> log = lines();
    // The checks below index back from the end, which needs at least three lines.
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[log.size() - 3], "send firmware update request");
    EXPECT_EQ(log[log.size() - 2], "Open socket...");
    EXPECT_TRUE(core.status().updateRunning);
}

// Bytes that come just after the greeting's wait would be taken for the first reply's length
// byte and put every reply out of step with its block.
TEST_F(NewFirmwareTest, BytesAfterTheGreetingAreFlushedBeforeTheUpdateRequest) {
    // The fake device answers the greeting, stays silent for the whole wait, then sends CR LF.
    // Those two bytes have to show up as flushed, and the two replies that follow must still be
    // matched to the update request and the block.
    writeFile(hexPath, kGoodHex);
    // A length byte of 3 and the three bytes it announces. The explicit length keeps the zeros,
    // which would otherwise cut the string after its first byte.
    const std::string accept("\x03\x00\x00\x00", 4);
    serial.onWrite = [&](const std::string& written) {
        if (written == "@q") {
            serial.arrive("k1.07");
            serial.emptyPolls(kReadTimeout * kEmptyPollsPerUnit);  // the greeting's whole wait
            serial.arrive("\r\n");
        }
    };
    core.updateFirmware({hexPath, [](const std::string&) { return false; }});
    const std::vector<std::string> log = lines();
    const auto request = std::find(log.begin(), log.end(), "send firmware update request");
    // Stops the test if the request was not logged: `request + 1` below is undefined at the end of
    // the list.
    ASSERT_NE(request, log.end()) << window.Rich.text();
    EXPECT_EQ(std::vector<std::string>(request + 1, log.end()),
              (std::vector<std::string>{"2 bytes flushed: ", "0D0A", "Open socket...",
                                        "Wait for ack..."}));

    serial.arrive(accept);  // the answer to the update request
    core.tickTimer1();
    serial.arrive(accept);  // the block's reply
    core.tickTimer1();
    // The fake clock moves when told to, so this second is what lets the last tick finish the
    // transfer without a real wait.
    clock.time += std::chrono::seconds(1);
    core.tickTimer1();
    EXPECT_EQ(core.status().transfer.outcome, TransferReport::Outcome::Done) << window.Rich.text();
    EXPECT_TRUE(serial.written.ends_with(std::string("\x03\x0A\x07\x80", 4)))
        << "the end frame goes out last";
}

// The first record sets the upper address half to 0x0030, so the two data bytes land at 0x300000,
// far above the last flash address 0xF7FF. The device stands ready to answer, so the port staying
// unopened is due to the file alone.
TEST_F(NewFirmwareTest, FileWithNothingToProgramIsRefusedBeforeThePortOpens) {
    // Configuration words alone: another device's file, or the wrong one.
    writeFile(hexPath, ":020000040030CA\n:0200000011FFEE\n:00000001FF\n");
    window.CommonDialog1.answer = hexPath;
    deviceAnswers("k1.07");
    core.clickFirmware(window.CommonDialog1);
    EXPECT_EQ(serial.opens, 0);
    EXPECT_EQ(lines().back(),
              "nothing to program: the file places no data in the program flash 0x0000-0xF7FF");
    EXPECT_EQ(core.status().firmwareOutcome, NewFirmware::Outcome::FileNotUsable);
}

// The image covers 0x0000-0xF7FF, so the four bytes at 0xF800 are the first it cannot hold. The
// same file is tried twice: declined, it ends before the port opens; accepted, it goes out without
// those bytes.
TEST_F(NewFirmwareTest, CodeOutsideTheImageIsSentOnlyWhenTheUserSaysSo) {
    writeFile(hexPath, kCodeAboveTheImageHex);
    window.CommonDialog1.answer = hexPath;
    deviceAnswers("k1.07");
    core.clickFirmware(window.CommonDialog1);  // the box's default, No
    // One box exactly, and the next checks read its first entry, so the test stops here if there
    // is none.
    ASSERT_EQ(window.messageBox.shown.size(), 1u);
    EXPECT_EQ(window.messageBox.shown[0].style, MessageStyle::YesNoQuestionDefaultNo);
    EXPECT_NE(window.messageBox.shown[0].prompt.find("4 bytes at 0xF800-0xF803"),
              std::string::npos);
    EXPECT_EQ(serial.opens, 0);
    EXPECT_EQ(lines().back(), "update not started: the image lacks program code");
    EXPECT_EQ(core.status().firmwareOutcome, NewFirmware::Outcome::FileNotUsable);

    window.messageBox.answer = MessageAnswer::Yes;
    core.clickFirmware(window.CommonDialog1);
    EXPECT_NE(window.Rich.text().find("sending the image without that code, as asked"),
              std::string::npos);
    // The declined attempt wrote nothing, so the greeting and request of the second one are the
    // whole record of the port.
    EXPECT_EQ(serial.written, std::string("@q@\x11", 4));
    EXPECT_EQ(core.status().firmwareOutcome, NewFirmware::Outcome::TransferStarted);
}

// Configuration words beside real code are a matter for a log line, not for a question. Compare
// the file that holds nothing else, which is refused, and code above the image, which needs the
// user's consent.
TEST_F(NewFirmwareTest, DataTheBootLoaderDoesNotProgramIsNamedAndTheUpdateGoesAhead) {
    // The first 44 characters are the data record with its line feed: a colon, 42 hex digits and
    // the break. This drops the end record, so the added records come before the file's single end
    // record.
    writeFile(hexPath, std::string(kGoodHex).substr(0, 44) +
                           ":020000040030CA\n:0200000011FFEE\n:00000001FF\n");
    window.CommonDialog1.answer = hexPath;
    deviceAnswers("k1.07");
    core.clickFirmware(window.CommonDialog1);
    EXPECT_NE(window.Rich.text().find(
                  "not programmed by this boot loader: configuration words (2 bytes)\r\n"),
              std::string::npos);
    EXPECT_TRUE(window.messageBox.shown.empty());
    EXPECT_TRUE(core.status().updateRunning);
}

// Both entries are tried while a transfer runs. Neither may write to the port, since extra bytes
// would mix with the transfer's own frames, and the running update has to go on.
TEST_F(NewFirmwareTest, SecondClickDuringATransferOnlySaysSo) {
    writeFile(hexPath, kGoodHex);
    window.CommonDialog1.answer = hexPath;
    deviceAnswers("k1.07");
    core.clickFirmware(window.CommonDialog1);
    // Counts taken after the first click, so the checks below see just what the second one adds.
    const int dialogs = window.CommonDialog1.opened;
    const std::string wire = serial.written;
    core.clickFirmware(window.CommonDialog1);
    EXPECT_EQ(lines().back(), "an update is running: new firmware is not available until it ends");
    EXPECT_EQ(window.CommonDialog1.opened, dialogs);
    EXPECT_EQ(serial.written, wire);
    EXPECT_EQ(core.status().firmwareOutcome, NewFirmware::Outcome::Busy);
    EXPECT_TRUE(core.status().updateRunning);

    // The callback would agree to anything, so the refusal cannot come from its answer.
    core.updateFirmware({hexPath, [](const std::string&) { return true; }});
    EXPECT_EQ(lines().back(), "an update is running: new firmware is not available until it ends");
    EXPECT_EQ(serial.written, wire) << "a named file is refused the same way";
}

// The command line names the file and answers the question itself: no dialog, no box.
TEST_F(NewFirmwareTest, UpdateFromANamedFileAsksTheGivenAnswer) {
    writeFile(hexPath, kCodeAboveTheImageHex);
    deviceAnswers("k1.07");
    std::vector<std::string> asked;
    // Records the question and agrees to it. The answer true plays the part of Yes in the box, so
    // the transfer starts without the four bytes.
    core.updateFirmware({hexPath, [&asked](const std::string& question) {
                             asked.push_back(question);
                             return true;
                         }});
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_NE(asked[0].find("4 bytes at 0xF800-0xF803"), std::string::npos);
    // A blank line parts the list of what is left out from the question itself.
    EXPECT_NE(asked[0].find("\r\n\r\nSend the image without them?"), std::string::npos);
    EXPECT_TRUE(window.messageBox.shown.empty());
    EXPECT_EQ(window.CommonDialog1.opened, 0);
    EXPECT_EQ(settings.saves, 0) << "FirmDir belongs to the dialog";
    EXPECT_EQ(core.status().firmwareOutcome, NewFirmware::Outcome::TransferStarted);
    EXPECT_EQ(core.status().transfer.hexFile, hexPath);
}

// Another instance may replace temp.bin while the update waits for the device.
TEST_F(NewFirmwareTest, TheImageSentIsTheOneConvertedForThisUpdate) {
    // The update has converted its file and waits for the device when temp.bin is overwritten with
    // 0x55 at the same size. Whatever is sent after the reply shows whether the image came from
    // memory or was read again from the disk.
    writeFile(hexPath, kGoodHex);
    deviceAnswers("k1.07");
    core.updateFirmware({hexPath, [](const std::string&) { return false; }});
    writeFile("temp.bin", std::string(0xF800, '\x55'));
    // Forgets the greeting and the request, so that the offsets below count from the first byte
    // sent after the reply.
    serial.written.clear();
    // A lone zero byte, a length with nothing after it, is enough of a reply for the first block
    // to go out. It needs the explicit length, or the string would be empty.
    serial.arrive(std::string("\x00", 1));
    core.tickTimer1();
    const std::string sent = serial.written;
    ASSERT_GE(sent.size(), 21u) << "the address frame and the first data frames";
    // Past the first seven bytes come 0A 0A 07 and then the HEX file's own first eight bytes, 00
    // to 07. An image read from the replaced file would have 55 in their place.
    EXPECT_EQ(sent.substr(7, 11), std::string("\x0A\x0A\x07\x00\x01\x02\x03\x04\x05\x06\x07", 11));
}

// Every way "new firmware" ends without a transfer is classed, beside its own words.
TEST_F(NewFirmwareTest, EachWayToStartNoUpdateGivesItsReason) {
    using Outcome = NewFirmware::Outcome;
    // Each row gives a file, what is done to the port, and the expected outcome with its reason.
    // The outcome says how far the attempt got, the file or the connection; the reason tells apart
    // the causes that share an outcome.
    const struct {
        const char* name;
        const char* hex;  // nullptr: no file at all
        std::function<void(FakeSerial&)> port;
        Outcome outcome;
        std::optional<FailureReason> reason;
    } cases[] = {
        {"damaged file", kBadChecksumHex, nullptr, Outcome::FileNotUsable,
         FailureReason::HexRefused},
        {"missing file", nullptr, nullptr, Outcome::FileNotUsable, FailureReason::HexRefused},
        {"configuration words only", ":020000040030CA\n:0200000011FFEE\n:00000001FF\n", nullptr,
         Outcome::FileNotUsable, FailureReason::NothingToProgram},
        {"code outside, declined", kCodeAboveTheImageHex, nullptr, Outcome::FileNotUsable,
         FailureReason::CodeOutside},
        {"absent port", kGoodHex,
         [](FakeSerial& port) {
             port.failOpen = PlatformError{1, "/dev/ttyS4: No such file"};
         },
         Outcome::ConnectionFailed, FailureReason::CannotOpen},
        {"port refused to the user", kGoodHex,
         [](FakeSerial& port) {
             // An opening that fails with this code is classed as Permission, while the other
             // failed opening above is CannotOpen.
             port.failOpen = PlatformError{kOpenAccessRefused, "/dev/ttyS4: Permission denied"};
         },
         Outcome::ConnectionFailed, FailureReason::Permission},
        {"silent device", kGoodHex, nullptr, Outcome::ConnectionFailed, FailureReason::NoAnswer},
        {"device answering something else", kGoodHex,
         [](FakeSerial& port) { port.onWrite = [&port](const std::string&) { port.arrive("x"); }; },
         Outcome::ConnectionFailed, FailureReason::BadAnswer},
    };
    for (const auto& c : cases) {
        serial = FakeSerial();
        // Takes away the last row's file, or the missing-file row would find it. Removing a file
        // that does not exist is no error.
        fs::remove(hexPath);
        if (c.hex != nullptr) {
            writeFile(hexPath, c.hex);
        }
        // Rows with nullptr hold an empty function, which would throw if called. They keep the new
        // fake port as it is, and with a good file that makes the silent device.
        if (c.port) {
            c.port(serial);
        }
        // Declines the question, which matters to the row with code outside the image.
        core.updateFirmware({hexPath, [](const std::string&) { return false; }});
        const CoreStatus status = core.status();
        EXPECT_EQ(status.firmwareOutcome, c.outcome) << c.name;
        EXPECT_FALSE(status.firmwareFailure.empty()) << c.name;
        EXPECT_EQ(status.firmwareReason, c.reason) << c.name;
        // With no transfer started, the overall reason is the attempt's own.
        EXPECT_EQ(status.updateReason(), c.reason) << c.name;
    }
}

// The HEX file is good, so the outcome equals that of a damaged file while the reason must not: it
// points to the image file, not to the firmware. A folder of that name stops the writing whatever
// rights the user has.
TEST_F(NewFirmwareTest, UnwritableImageFileIsItsOwnReason) {
    writeFile(hexPath, kGoodHex);
    fs::create_directory("temp.bin");  // a folder where the image file should go
    core.updateFirmware({hexPath, [](const std::string&) { return false; }});
    EXPECT_EQ(core.status().firmwareOutcome, NewFirmware::Outcome::FileNotUsable);
    EXPECT_EQ(core.status().firmwareReason, FailureReason::ImageFile);
}

// Once a transfer starts, its own report says why it failed; a cancelled dialog forgets the
// last refusal.
TEST_F(NewFirmwareTest, UpdateReasonFollowsTheTransferOnceOneStarts) {
    // Follows one controller through three attempts: a transfer that loses its port, a named file
    // that is missing, and a cancelled dialog. The reason has to change with each and must not
    // linger from the one before.
    writeFile(hexPath, kGoodHex);
    window.CommonDialog1.answer = hexPath;
    deviceAnswers("k1.07");
    core.clickFirmware(window.CommonDialog1);
    ASSERT_TRUE(core.status().updateRunning);
    EXPECT_EQ(core.status().firmwareReason, std::nullopt);
    EXPECT_EQ(core.status().updateReason(), std::nullopt) << "nothing failed while it runs";
    // The loss is noticed at the next tick, which ends the transfer with a reason of its own.
    serial.unplug("/dev/ttyS4: device disconnected");
    core.tickTimer1();
    EXPECT_EQ(core.status().updateReason(), FailureReason::PortLost);

    core.updateFirmware(
        {(folder / "missing.hex").string(), [](const std::string&) { return false; }});
    // There has to be a refusal in place, or its absence after the cancel would prove nothing.
    ASSERT_EQ(core.status().updateReason(), FailureReason::HexRefused);
    // An empty answer makes the fake dialog report a cancel.
    window.CommonDialog1.answer.clear();
    core.clickFirmware(window.CommonDialog1);
    EXPECT_EQ(core.status().firmwareOutcome, NewFirmware::Outcome::Cancelled);
    EXPECT_EQ(core.status().updateReason(), std::nullopt);
}

TEST(FolderOfFileTest, KeepsTheRootAndDropsTheLastSeparator) {
    // The flag picks the path rules, so both kinds are tested on any system. A backslash separates
    // folders under Windows rules and is part of a name otherwise. The separator is dropped except
    // after a root, where \"C:\\\" without it would mean another folder, and a bare file name
    // gives an empty folder.
    const struct {
        const char* path;
        bool windows;
        const char* folder;
    } cases[] = {
        {"/home/tech/fw/board.hex", false, "/home/tech/fw"},
        {"/board.hex", false, "/"},
        {"board.hex", false, ""},
        {"/home/a\\b/board.hex", false, "/home/a\\b"},
        {"C:\\fw\\board.hex", true, "C:\\fw"},
        {"C:\\board.hex", true, "C:\\"},
        {"C:/fw/board.hex", true, "C:/fw"},
        {"\\\\server\\share\\board.hex", true, "\\\\server\\share"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(folderOfFile(c.path, c.windows), c.folder) << c.path;
    }
}

}  // namespace
}  // namespace kelvarin::testing
