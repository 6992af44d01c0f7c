// What a command writes besides its device, through the real binary: the working folder that
// must take temp.bin, stdout and the --log file when they cannot be written, and the port the
// log names.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QJsonObject>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "DeviceFixture.h"
#include "JsonLineReading.h"

namespace kelvarin::testing {
namespace {

namespace fs = std::filesystem;

using CommandOutputsTest = DeviceFixture;

size_t occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

std::vector<std::string> withBinary(std::vector<std::string> args) {
    args.insert(args.begin(), KELVARIN_BINARY);
    return args;
}

// Every command that writes temp.bin learns before any port whether its folder takes it.
TEST_F(CommandOutputsTest, AWorkingFolderThatCannotTakeTheImageIsRefusedBeforeAnyPort) {
    startDevice();
    const std::string hex = kFixtures + "/firmware.hex";
    const std::vector<std::vector<std::string>> commands = {
        {"flash", hex, "--json", "--port", device->ptyPath()},
        {"flash", hex, "--json", "--port", device->ptyPath(), "--port", folder / "ttyNone"},
        {"station", hex, "--json", "--port", folder / "ports/*"},
    };
    struct Folder {
        const char* name;
        const char* shell;  // runs "$@" in the folder "$1"
        std::string told;
    };
    const Folder folders[] = {
        // sysfs takes no new file, whoever asks (root included).
        {"a folder no one can write in", R"(cd /sys && shift && exec "$@")",
         "cannot write temp.bin in the folder /sys: Permission denied"},
        {"a folder deleted under the command", R"(cd "$1" && rmdir "$1" && shift && exec "$@")",
         "cannot write temp.bin in the working folder: No such file or directory"},
    };
    for (const Folder& where : folders) {
        for (const std::vector<std::string>& command : commands) {
            SCOPED_TRACE(std::string(where.name) + ": " + command[0] + " with " +
                         std::to_string(command.size()) + " words");
            const fs::path work = folder / "work";
            fs::create_directories(work);
            std::vector<std::string> args = {"-c", where.shell, "sh", work.string()};
            for (const std::string& word : withBinary(command)) {
                args.push_back(word);
            }
            const ProcessEnd run = runProgram("/bin/sh", args, folder.path().string());
            EXPECT_EQ(run.status, 1) << run.err;
            EXPECT_NE(run.err.find("kelvarin: " + where.told + "\n"), std::string::npos) << run.err;
            EXPECT_EQ(run.err.find("COM port initialize"), std::string::npos) << run.err;
            const std::vector<QJsonObject> lines = jsonLines(run.out);
            ASSERT_EQ(lines.size(), 1u) << run.out;
            EXPECT_EQ(lines[0].value("event").toString(), "result");
            EXPECT_EQ(lines[0].value("reason").toString(), "image-file");
            fs::remove_all(work);
        }
    }
    EXPECT_FALSE(fs::exists(dumpPath));
}

// Results on a full disk are no results: said once on stderr, and the command fails, unless it
// fails already with a status of its own.
TEST_F(CommandOutputsTest, StdoutThatCannotBeWrittenIsSaidOnceAndFailsTheCommand) {
    startDevice();
    const std::string hex = kFixtures + "/firmware.hex";
    std::ofstream(folder / "bad.hex") << "not a HEX file\n";
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    const Case cases[] = {
        {{"--help"}, 1},
        {{"convert", hex, "--json", "-o", folder / "out.bin"}, 1},
        {{"query", "--port", device->ptyPath()}, 1},
        {{"flash", hex, "--json", "--port", device->ptyPath()}, 1},
        {{"convert", folder / "bad.hex", "--json"}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
        ASSERT_GE(full, 0);
        ChildProcess run(KELVARIN_BINARY, c.args,
                         {.workdir = folder.path().string(), .stdoutFd = full});
        ::close(full);
        const ProcessEnd end = run.waitForExit(std::chrono::seconds(60));
        ASSERT_TRUE(end.finished);
        EXPECT_EQ(end.status, c.status) << end.err << end.out;
        EXPECT_EQ(occurrences(end.err,
                              "kelvarin: cannot write the standard output: No space "
                              "left on device\n"),
                  1u)
            << end.err;
    }
}

// A --log file that fills up (the file size limit stands in for a full disk): said, exit 1 with
// reason log-file, and the file keeps whole lines only, nothing after the failure.
TEST_F(CommandOutputsTest, ALogFileThatFillsUpFailsTheCommandAndKeepsWholeLines) {
    startDevice();
    const fs::path log = folder / "shift.log";
    const std::string earlier = "2026-12-17T10:04:05.123+01:00 an earlier session\n";
    std::ofstream(log, std::ios::binary) << earlier;
    // SIGXFSZ ignored, a write past the limit fails with EFBIG instead of ending the program.
    const ProcessEnd run = runProgram(
        "/bin/sh",
        {"-c", R"(trap "" XFSZ; exec prlimit --fsize=$0 "$@")", std::to_string(earlier.size() + 80),
         KELVARIN_BINARY, "query", "--json", "--port", device->ptyPath(), "--log", log.string()},
        folder.path().string());
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(occurrences(run.err, "kelvarin: cannot write log file " + log.string() +
                                       ": File too large; nothing more is written to it\n"),
              1u)
        << run.err;
    const std::vector<QJsonObject> lines = jsonLines(run.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().value("reason").toString(), "log-file");
    EXPECT_EQ(lines.back().value("firmwareVersion").toString(), "1.07");

    const std::string content = readWholeFile(log);
    ASSERT_GT(content.size(), earlier.size()) << "no line fitted: the test proves nothing";
    EXPECT_EQ(content.back(), '\n');
    const std::regex stamped(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d .+)");
    std::istringstream in(content);
    for (std::string line; std::getline(in, line);) {
        EXPECT_TRUE(std::regex_match(line, stamped)) << line;
    }
}

// With another port remembered by the window, every command's log names the port it used.
TEST_F(CommandOutputsTest, TheLogNamesThePortUsedNotTheOneRemembered) {
    const fs::path config = folder / "config";
    fs::create_directories(config / "kelvarin");
    std::ofstream(config / "kelvarin/kelvarin.ini") << "[InitValues]\nComPort=2\n";
    startDevice();
    const std::string pty = device->ptyPath();
    const std::string hex = kFixtures + "/firmware.hex";
    const std::string absent = folder / "ttyNone";
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> ports;  // each named in the log
    };
    const Case cases[] = {
        {{"query", "--port", pty}, {pty}},
        {{"monitor", "--port", pty}, {pty}},
        {{"flash", hex, "--port", pty}, {pty}},
        {{"flash", hex, "--port", pty, "--port", absent}, {pty, absent}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " on " + std::to_string(c.ports.size()) + " ports");
        fs::remove(folder / "f.log");
        std::vector<std::string> args = {"XDG_CONFIG_HOME=" + config.string()};
        for (const std::string& word : withBinary(c.args)) {
            args.push_back(word);
        }
        args.insert(args.end(), {"--log", "f.log"});
        const ProcessEnd run = runProgram("/usr/bin/env", args, folder.path().string());
        ASSERT_TRUE(run.finished);
        const std::string log = readWholeFile(folder / "f.log");
        EXPECT_EQ(log.find("COM2"), std::string::npos) << log;
        for (const std::string& port : c.ports) {
            EXPECT_NE(log.find(" communication on " + port + ":\n"), std::string::npos) << log;
        }
    }
}

// A port reached by a name that is not UTF-8 (a link made by a script, a byte from another
// encoding) is opened, and shown as every name is: the odd byte as its code.
TEST_F(CommandOutputsTest, APortNamedInBytesThatAreNotUtf8IsOpenedAndShownEscaped) {
    startDevice();
    const std::string link = (folder / "board-").string() + "\xff";
    ASSERT_EQ(::symlink(device->ptyPath().c_str(), link.c_str()), 0);
    const ProcessEnd run = kelvarin({"query", "--port", link});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(
        run.out.find("communication on " + (folder / "board-").string() + "\u27E8FF\u27E9:\n"),
        std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("firmware version is 1.07"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace kelvarin::testing
