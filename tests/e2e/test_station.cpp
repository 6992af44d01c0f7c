// The production station: boards plugged in and out as symlinks to simulated devices, each
// judged by what its device stored and by its record line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QSerialPort>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "ChildProcess.h"
#include "DeviceFixture.h"
#include "JsonLineReading.h"

namespace kelvarin::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kLongWait = 30s;

class StationTest : public ::testing::Test {
  protected:
    // A board: a simulated device behind the link `name` in the station's port folder.
    struct Board {
        std::unique_ptr<SimProcess> device;
        std::string port;
        std::string dump;
    };
    Board& plug(const std::string& name, std::vector<std::string> options = {},
                const std::string& under = "ports") {
        Board& board = boards[name];
        board.dump = folder / (name + "-" + std::to_string(++plugs) + ".bin");
        options.insert(options.begin(), {"simulate", "--dump", board.dump});
        board.device = std::make_unique<SimProcess>(KELVARIN_BINARY, options);
        board.port = (folder / under / name).string();
        link(board, under);
        return board;
    }
    // Another name of the board's device, in another folder: `under/name`.
    std::string link(const Board& board, const std::string& under) {
        const std::string path = (folder / under / fs::path(board.port).filename()).string();
        fs::create_directories(folder / under);
        fs::remove(path);
        fs::create_symlink(board.device->ptyPath(), path);
        return path;
    }
    void unplug(const std::string& name) {
        fs::remove(boards[name].port);
        boards[name].device.reset();
    }
    void startStation(std::vector<std::string> extra = {},
                      std::vector<std::string> patterns = {"ports/*"},
                      const std::string& hex = kFixtures + "/firmware.hex") {
        std::vector<std::string> args = {"station", hex};
        for (const std::string& pattern : patterns) {
            args.insert(args.end(), {"--port", (folder / pattern).string()});
        }
        args.insert(args.end(), {"--json", "--record", "record.jsonl", "--log", "station.log"});
        args.insert(args.end(), extra.begin(), extra.end());
        station = std::make_unique<ChildProcess>(KELVARIN_BINARY, args,
                                                 ChildSetup{.workdir = folder.path().string()});
    }
    // The station's JSON events so far.
    std::vector<QJsonObject> events() const { return jsonLines(station->out()); }
    // Waits until `count` events named `event` have come for `port` (any port when empty).
    bool waitForEvents(const std::string& event, const std::string& port = "", size_t count = 1,
                       std::chrono::milliseconds limit = kLongWait) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            size_t seen = 0;
            for (const QJsonObject& e : events()) {
                seen += text(e, "event") == event && (port.empty() || text(e, "port") == port);
            }
            if (seen >= count) {
                return true;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(20ms);
        }
    }
    std::vector<QJsonObject> records() const {
        return jsonLines(readWholeFile(folder / "record.jsonl"));
    }
    // Waits until the station's stderr holds `said`.
    bool waitForText(const std::string& said, std::chrono::milliseconds limit = kLongWait) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (station->err().find(said) == std::string::npos) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }
    ProcessEnd endStation() {
        station->sendSignal(SIGINT);
        return station->waitForExit(kLongWait);
    }

    TempFolder folder{"kelvarin-station"};
    std::map<std::string, Board> boards;
    int plugs = 0;
    std::unique_ptr<ChildProcess> station;
    const std::string image = readWholeFile(kFixtures + "/firmware.bin");
};

// Three boards one after another, two at the same moment, one plugged in again: each is
// updated once, and each has its record.
TEST_F(StationTest, BoardsAreUpdatedAsTheyArePluggedInEachWithItsRecord) {
    startStation();
    const std::string a = plug("a", {"--version", "1.1"}).port;
    ASSERT_TRUE(waitForEvents("result", a)) << station->out() << station->err();
    EXPECT_EQ(readWholeFile(boards["a"].dump), image);

    const std::string b = plug("b").port;
    const std::string c = plug("c").port;
    ASSERT_TRUE(waitForEvents("result", b)) << station->err();
    ASSERT_TRUE(waitForEvents("result", c)) << station->err();
    EXPECT_EQ(readWholeFile(boards["b"].dump), image);
    EXPECT_EQ(readWholeFile(boards["c"].dump), image);

    // Plugged in again, it is another board.
    EXPECT_FALSE(waitForEvents("result", a, 2, 0ms)) << "the same board twice";
    unplug("a");
    ASSERT_TRUE(waitForEvents("gone", a)) << station->err();
    plug("a", {"--version", "1.2"});
    ASSERT_TRUE(waitForEvents("result", a, 2)) << station->err();
    EXPECT_EQ(readWholeFile(boards["a"].dump), image);

    const ProcessEnd end = endStation();
    EXPECT_EQ(end.status, 0) << end.err;
    const QJsonObject summary = events().back();
    EXPECT_EQ(text(summary, "event"), "summary");
    EXPECT_EQ(summary.value("boardsDone").toInt(), 4);
    EXPECT_EQ(summary.value("boardsFailed").toInt(), 0);

    const std::vector<QJsonObject> lines = records();
    ASSERT_EQ(lines.size(), 4u) << readWholeFile(folder / "record.jsonl");
    std::map<std::string, int> perPort;
    for (const QJsonObject& line : lines) {
        ++perPort[text(line, "port")];
        EXPECT_EQ(text(line, "outcome"), "done");
        EXPECT_EQ(text(line, "command"), "station");
        EXPECT_EQ(text(line, "hexFile"), kFixtures + "/firmware.hex");
        EXPECT_EQ(text(line, "hexPath"), kFixtures + "/firmware.hex");
        EXPECT_EQ(line.value("blocksSent").toInt(), line.value("blocksToSend").toInt());
        EXPECT_GT(line.value("blocksSent").toInt(), 0);
        EXPECT_EQ(text(line, "imageCrc32").size(), 8u);
        EXPECT_FALSE(text(line, "host").empty());
        EXPECT_EQ(text(line, "time").size(), std::string("2026-12-17T10:04:05.123+01:00").size());
    }
    EXPECT_EQ(perPort, (std::map<std::string, int>{{a, 2}, {b, 1}, {c, 1}}));
    EXPECT_EQ(text(lines.back(), "firmwareVersion"), "1.2");
}

// A loose cable or a USB reset: the port goes during the update and comes back at the same
// path. The running update ends with its own result and record, then the board that came
// back gets one of its own; nothing crashes or is told in garbage.
TEST_F(StationTest, APortGoneAndBackDuringAnUpdateEndsItsUpdateThenStartsAnother) {
    startStation();
    Board& a = plug("a", {"--reply-delay-ms", "400"});
    ASSERT_TRUE(waitForEvents("progress", a.port)) << station->err();
    fs::remove(a.port);
    ASSERT_TRUE(waitForEvents("gone", a.port)) << station->err();
    link(a, "ports");
    ASSERT_TRUE(waitForEvents("result", a.port, 2)) << station->err();

    const ProcessEnd end = endStation();
    EXPECT_EQ(end.status, 0) << end.err;
    EXPECT_EQ(end.err.find("QProcess"), std::string::npos) << end.err;
    const std::vector<QJsonObject> lines = records();
    ASSERT_EQ(lines.size(), 2u) << "each update that started has its own record";
    for (const QJsonObject& line : lines) {
        EXPECT_EQ(text(line, "port"), a.port);
        EXPECT_EQ(text(line, "outcome"), "done") << "the first ran on over its open port";
    }
    const std::string log = readWholeFile(folder / "station.log");
    EXPECT_EQ(log.find("ended by a signal"), std::string::npos) << log;
    EXPECT_EQ(log.find("\u27e8"), std::string::npos);
    EXPECT_TRUE(readWholeFile(a.dump) == image) << "the device's flash is not the image";
}

// udev makes the by-id link after the device node: two patterns naming one adapter, the
// second name late, are one board, updated once.
TEST_F(StationTest, ASecondNameThatAppearsLaterIsTheSameBoard) {
    startStation({}, {"byid/*", "tty/*"});
    Board& a = plug("a", {"--reply-delay-ms", "100"}, "tty");
    ASSERT_TRUE(waitForEvents("greeted", a.port)) << station->err();
    link(a, "byid");
    ASSERT_TRUE(waitForEvents("result", a.port)) << station->err();

    const ProcessEnd end = endStation();
    EXPECT_EQ(end.status, 0) << end.err;
    EXPECT_FALSE(waitForEvents("greeted", "", 2, 0ms)) << "its second name was greeted too";
    EXPECT_EQ(records().size(), 1u);
    const QJsonObject summary = events().back();
    EXPECT_EQ(summary.value("boardsDone").toInt(), 1);
    EXPECT_TRUE(readWholeFile(a.dump) == image) << "the device's flash is not the image";
}

// The HEX file rebuilt during the shift: the next board fails with its reason, a record and
// a count, and the station ends in failure; its device is never written.
TEST_F(StationTest, AFileRebuiltDuringTheShiftFailsTheNextBoardOnTheRecord) {
    const fs::path hex = folder / "fw.hex";
    fs::copy_file(kFixtures + "/firmware.hex", hex);
    startStation({}, {"ports/*"}, hex.string());
    const std::string a = plug("a").port;
    ASSERT_TRUE(waitForEvents("result", a)) << station->err();
    fs::copy_file(kFixtures + "/full.hex", hex, fs::copy_options::overwrite_existing);
    const std::string b = plug("b").port;
    ASSERT_TRUE(waitForEvents("result", b)) << station->err();

    const ProcessEnd end = endStation();
    EXPECT_EQ(end.status, 1) << end.err;
    const std::vector<QJsonObject> lines = records();
    ASSERT_EQ(lines.size(), 2u) << readWholeFile(folder / "record.jsonl");
    EXPECT_EQ(text(lines[1], "port"), b);
    EXPECT_EQ(text(lines[1], "outcome"), "failed");
    EXPECT_EQ(text(lines[1], "reason"), "wrong-image");
    EXPECT_NE(text(lines[1], "message").find("expected"), std::string::npos);
    const QJsonObject summary = events().back();
    EXPECT_EQ(summary.value("boardsFailed").toInt(), 1);
    EXPECT_FALSE(fs::exists(boards["b"].dump)) << "nothing was sent to it";
}

// Without --json and without a terminal, the station tells each event in a line on stderr: a
// device's version, a port's name and a file's name there are shown escaped, never as they came.
// A relative pattern is taken from the working folder; its ports are named by their full path.
TEST_F(StationTest, TheLineViewShowsHostileTextEscaped) {
    const std::string hexFile = "fw\x1b[31m.hex";
    fs::copy_file(kFixtures + "/firmware.hex", folder / hexFile);
    const std::string port = plug("a\x1b[2Jb", {"--version", "1.0\x1b[31mRED"}).port;
    station = std::make_unique<ChildProcess>(
        KELVARIN_BINARY, std::vector<std::string>{"station", hexFile, "--port", "ports/*"},
        ChildSetup{.workdir = folder.path().string()});
    const std::string shownPort = (folder / "ports").string() + "/a\u241B[2Jb";
    const auto said = [this](const std::string& text) {
        return station->err().find(text) != std::string::npos;
    };
    const auto deadline = std::chrono::steady_clock::now() + kLongWait;
    while (!said(shownPort + ": done: ") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    const ProcessEnd end = endStation();
    EXPECT_EQ(end.status, 0) << end.err;
    EXPECT_TRUE(readWholeFile(boards["a\x1b[2Jb"].dump) == image) << "the image, flashed";
    EXPECT_TRUE(said("kelvarin: station: fw\u241B[31m.hex, image CRC-32 ")) << end.err;
    EXPECT_TRUE(said("kelvarin: " + shownPort + ": greeted, firmware 1.0\u241B[31mRED\n"))
        << end.err;
    EXPECT_TRUE(said(shownPort + ": done: ")) << end.err;
    EXPECT_NE(end.out.find("  " + shownPort + ": 1 done, 0 failed\n"), std::string::npos)
        << end.out;
    EXPECT_EQ(end.err.find('\x1b'), std::string::npos) << end.err;
    EXPECT_EQ(end.out.find('\x1b'), std::string::npos) << end.out;
}

// A board pulled mid-update fails with its port's reason and no end frame; the others go on.
TEST_F(StationTest, APulledBoardFailsAloneAndTheStationEndsWithOne) {
    startStation();
    const std::string lost = plug("lost", {"--hangup-after", "2"}).port;
    const std::string good = plug("good").port;
    ASSERT_TRUE(waitForEvents("result", lost)) << station->err();
    ASSERT_TRUE(waitForEvents("result", good)) << station->err();
    EXPECT_EQ(readWholeFile(boards["good"].dump), image);
    EXPECT_FALSE(fs::exists(boards["lost"].dump)) << "no end frame";

    const ProcessEnd end = endStation();
    EXPECT_EQ(end.status, 1);
    std::map<std::string, std::string> outcomes;
    for (const QJsonObject& line : records()) {
        outcomes[text(line, "port")] = text(line, "outcome");
        if (text(line, "port") == lost) {
            EXPECT_NE(text(line, "message").find("the port was lost"), std::string::npos)
                << text(line, "message") << "\n"
                << end.err;
        }
    }
    EXPECT_EQ(outcomes, (std::map<std::string, std::string>{{lost, "failed"}, {good, "done"}}));
}

// Ctrl-C, SIGTERM and SIGHUP (a closed terminal or SSH session) act alike: the first lets a
// running update finish, a second of the same stops it as a lost port would, on the record.
TEST_F(StationTest, ASecondStopOfAnyKindStopsTheRunningUpdates) {
    const std::pair<int, std::string> stops[] = {
        {SIGINT, "Ctrl-C"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
    size_t recorded = 0;
    for (const auto& [signal, words] : stops) {
        SCOPED_TRACE(words);
        startStation();
        const std::string slow =
            plug("slow" + std::to_string(signal), {"--baud-pace", "--reply-delay-ms", "400"}).port;
        ASSERT_TRUE(waitForEvents("progress", slow)) << station->out() << station->err();
        station->sendSignal(signal);
        ASSERT_TRUE(waitForText("stopping (" + words + "): no new board starts")) << station->err();
        EXPECT_FALSE(waitForEvents("result", slow, 1, 0ms)) << "the update goes on";
        station->sendSignal(signal);
        const ProcessEnd end = station->waitForExit(kLongWait);
        EXPECT_EQ(end.status, 1) << end.err;
        EXPECT_NE(end.err.find("stopping the 1 running update (" + words + ")"), std::string::npos)
            << end.err;
        ASSERT_TRUE(waitForEvents("result", slow, 1, 0ms));
        EXPECT_FALSE(fs::exists(boards["slow" + std::to_string(signal)].dump)) << "no end frame";
        ASSERT_EQ(records().size(), ++recorded);
        EXPECT_EQ(text(records().back(), "reason"), "interrupted") << end.err;
        unplug("slow" + std::to_string(signal));
    }
}

// `station --json | head -n 1`: the reader goes after the first line; the station stops as on
// SIGTERM, the board at work finishes, and its record and the summary on stderr are kept.
TEST_F(StationTest, AClosedStdoutEndsTheViewsButNeverTheRecords) {
    const std::string command = "{ '" + std::string(KELVARIN_BINARY) + "' station '" + kFixtures +
                                "/firmware.hex' --port '" + (folder / "ports/*").string() +
                                "' --json --record record.jsonl; echo \"station exit $?\" >&2; } "
                                "| head -n 1";
    station = std::make_unique<ChildProcess>("/bin/sh", std::vector<std::string>{"-c", command},
                                             ChildSetup{.workdir = folder.path().string()});
    const std::string a = plug("a", {"--reply-delay-ms", "20"}).port;
    const ProcessEnd end = station->waitForExit(kLongWait);
    ASSERT_TRUE(end.finished) << end.err;
    EXPECT_EQ(jsonLines(end.out).size(), 1u) << end.out;
    EXPECT_NE(end.err.find("stopping (stdout closed)"), std::string::npos) << end.err;
    EXPECT_NE(end.err.find("boards: 1 done"), std::string::npos) << end.err;
    EXPECT_NE(end.err.find("station exit 0"), std::string::npos) << end.err;
    ASSERT_EQ(records().size(), 1u) << end.err;
    EXPECT_EQ(text(records()[0], "outcome"), "done");
    EXPECT_TRUE(readWholeFile(boards["a"].dump) == image);
}

// Two stations on the same ports: the board belongs to the first; the second says which
// process holds it, touches it not and records nothing, and takes it once the first has gone.
TEST_F(StationTest, ASecondStationLeavesABoardHeldByTheFirstUntilItLetsGo) {
    startStation();
    const std::string a = plug("a").port;
    ASSERT_TRUE(waitForEvents("result", a)) << station->err();
    ChildProcess second(KELVARIN_BINARY,
                        {"station", kFixtures + "/firmware.hex", "--port",
                         (folder / "ports/*").string(), "--json", "--record", "second.jsonl"},
                        ChildSetup{.workdir = folder.path().string()});
    const std::string held = "held by process " + std::to_string(station->pid());
    const auto deadline = std::chrono::steady_clock::now() + kLongWait;
    while (second.err().find(held) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_NE(second.err().find(held), std::string::npos) << second.err();
    EXPECT_EQ(readWholeFile(folder / "second.jsonl"), "") << "no record but the owner's";
    EXPECT_EQ(second.out().find("\"greeted\""), std::string::npos) << second.out();

    EXPECT_EQ(endStation().status, 0);
    EXPECT_TRUE(second.waitForOutput("\"result\"", kLongWait)) << second.err();
    second.sendSignal(SIGINT);
    const ProcessEnd end = second.waitForExit(kLongWait);
    EXPECT_EQ(end.status, 0) << end.err;
    EXPECT_EQ(jsonLines(readWholeFile(folder / "second.jsonl")).size(), 1u);
    EXPECT_EQ(records().size(), 1u);
    size_t said = 0;
    for (size_t at = end.err.find(held); at != std::string::npos; at = end.err.find(held, at + 1)) {
        ++said;
    }
    EXPECT_EQ(said, 1u) << "said once: " << end.err;
}

// A port another program (not Kelvarin: no board lock) holds open: the result says why in the
// system's words, once, and the run fails; once the port is free, the board is updated.
TEST_F(StationTest, APortThatCannotBeOpenedIsSaidOnceAndTriedAgain) {
    Board& a = plug("a");
    QSerialPort holder(QString::fromStdString(a.port));
    ASSERT_TRUE(holder.open(QIODevice::ReadWrite)) << holder.errorString().toStdString();
    startStation();
    ASSERT_TRUE(waitForEvents("result", a.port)) << station->err();
    const QJsonObject refused = [this] {
        for (const QJsonObject& e : events()) {
            if (text(e, "event") == "result") {
                return e;
            }
        }
        return QJsonObject{};
    }();
    EXPECT_TRUE(text(refused, "reason") == "cannot-open" || text(refused, "reason") == "permission")
        << text(refused, "reason");
    EXPECT_FALSE(text(refused, "message").empty());
    holder.close();
    ASSERT_TRUE(waitForEvents("result", a.port, 2)) << station->err();
    const ProcessEnd end = endStation();
    EXPECT_EQ(end.status, 1) << "the port that could not be opened counts: " << end.err;
    ASSERT_EQ(records().size(), 1u);
    EXPECT_EQ(text(records()[0], "outcome"), "done");
    EXPECT_TRUE(readWholeFile(a.dump) == image);
}

// The station's program gone mid-shift: a new board fails with its reason, on the record.
TEST_F(StationTest, AWorkerThatCannotBeStartedFailsTheBoardOnTheRecord) {
    const fs::path program = folder / "kelvarin-copy";
    fs::copy_file(KELVARIN_BINARY, program);
    station = std::make_unique<ChildProcess>(
        program.string(),
        std::vector<std::string>{"station", kFixtures + "/firmware.hex", "--port",
                                 (folder / "ports/*").string(), "--json", "--record",
                                 "record.jsonl"},
        ChildSetup{.workdir = folder.path().string()});
    ASSERT_TRUE(waitForText("blocks a board")) << station->err();
    fs::remove(program);
    const std::string a = plug("a").port;
    ASSERT_TRUE(waitForEvents("result", a)) << station->err();
    const ProcessEnd end = endStation();
    EXPECT_EQ(end.status, 1) << end.err;
    ASSERT_EQ(records().size(), 1u);
    EXPECT_EQ(text(records()[0], "reason"), "worker-not-started");
    EXPECT_EQ(events().back().value("boardsFailed").toInt(), 1);
}

// Refusals come before any port is touched, and a record that cannot be kept stops the start.
// The port is a pseudo-terminal the test holds: whatever the station sent would wait there.
TEST_F(StationTest, WhatStopsAStationBeforeAnyDeviceIsTouched) {
    const int line = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(line, 0);
    ASSERT_EQ(grantpt(line), 0);
    ASSERT_EQ(unlockpt(line), 0);
    const std::string port = ptsname(line);
    const struct {
        const char* name;
        std::vector<std::string> args;
        int status;
        const char* said;
    } cases[] = {
        {"wrong CRC",
         {"--expect-crc", "1234abcd"},
         3,
         ", expected 1234ABCD: this is not the firmware this line was set up for"},
        {"record file cannot be opened",
         {"--record", "/nonexistent/record.jsonl"},
         1,
         "cannot open record file /nonexistent/record.jsonl"},
        {"CRC that is no CRC", {"--expect-crc", "1234"}, 2, "invalid value '1234'"},
        {"file refused", {}, 3, "checksum"},
    };
    fs::copy_file(kFixtures + "/firmware.hex", folder / "good.hex");
    std::ofstream(folder / "bad.hex") << ":10000000000102030405060708090A0B0C0D0E0F79\n";
    for (const auto& c : cases) {
        std::vector<std::string> args = {"station", c.args.empty() ? "bad.hex" : "good.hex",
                                         "--port", port};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProcessEnd run = runProgram(KELVARIN_BINARY, args, folder.path().string());
        EXPECT_EQ(run.status, c.status) << c.name << "\n" << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << c.name << "\n" << run.err;
    }
    char sent[64];
    EXPECT_LE(::read(line, sent, sizeof sent), 0) << "nothing reached the port";
    ::close(line);
}

// `flash --record` keeps the same line per board, for one port and for several at once.
TEST_F(StationTest, FlashKeepsARecordPerBoardToo) {
    // --wait: on a loaded machine a simulated device may miss a single greeting's window, and a
    // board that never answered has no record.
    const std::string a = plug("a", {"--version", "3.0"}).port;
    ProcessEnd run = runProgram(KELVARIN_BINARY,
                                {"flash", kFixtures + "/firmware.hex", "--port", a, "--record",
                                 "flash.jsonl", "--wait", "30"},
                                folder.path().string());
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string b = plug("b").port;
    const std::string lost = plug("lost", {"--hangup-after", "1"}).port;
    run = runProgram(KELVARIN_BINARY,
                     {"flash", kFixtures + "/firmware.hex", "--port", b, "--port", lost, "--record",
                      "flash.jsonl", "--wait", "30"},
                     folder.path().string());
    EXPECT_EQ(run.status, 1) << run.err;

    const std::vector<QJsonObject> lines = jsonLines(readWholeFile(folder / "flash.jsonl"));
    ASSERT_EQ(lines.size(), 3u);
    std::map<std::string, QJsonObject> byPort;
    for (const QJsonObject& line : lines) {
        byPort[text(line, "port")] = line;
        EXPECT_EQ(text(line, "command"), "flash");
    }
    EXPECT_EQ(text(byPort[a], "outcome"), "done");
    EXPECT_EQ(text(byPort[a], "firmwareVersion"), "3.0");
    EXPECT_EQ(text(byPort[a], "message").rfind("update done: ", 0), 0u);
    EXPECT_EQ(text(byPort[b], "outcome"), "done");
    EXPECT_EQ(text(byPort[lost], "outcome"), "failed");
    EXPECT_EQ(text(byPort[a], "imageCrc32"), text(byPort[b], "imageCrc32"));
}

// --expect-crc pins the image: the right CRC in either case is taken, another one refused.
TEST_F(StationTest, ExpectedCrcPinsTheImageForFlashAndConvert) {
    const ProcessEnd converted =
        runProgram(KELVARIN_BINARY, {"convert", kFixtures + "/firmware.hex", "--json"},
                   folder.path().string());
    ASSERT_EQ(converted.status, 0);
    const std::string crc = text(jsonLines(converted.out).back(), "imageCrc32");
    ASSERT_EQ(crc.size(), 8u);
    std::string lower = crc;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });

    EXPECT_EQ(
        runProgram(KELVARIN_BINARY, {"convert", kFixtures + "/firmware.hex", "--expect-crc", lower},
                   folder.path().string())
            .status,
        0);
    const ProcessEnd wrong = runProgram(
        KELVARIN_BINARY, {"convert", kFixtures + "/firmware.hex", "--expect-crc", "00000000"},
        folder.path().string());
    EXPECT_EQ(wrong.status, 3);
    EXPECT_NE(
        wrong.err.find("image CRC-32 is " + crc +
                       ", expected 00000000: this is not the firmware this line was set up for"),
        std::string::npos)
        << wrong.err;

    const std::string port = plug("a").port;
    const ProcessEnd refused = runProgram(
        KELVARIN_BINARY,
        {"flash", kFixtures + "/firmware.hex", "--port", port, "--expect-crc", "00000000"},
        folder.path().string());
    EXPECT_EQ(refused.status, 3) << refused.err;
    const ProcessEnd pinned =
        runProgram(KELVARIN_BINARY,
                   {"flash", kFixtures + "/firmware.hex", "--port", port, "--expect-crc", crc},
                   folder.path().string());
    EXPECT_EQ(pinned.status, 0) << pinned.err;
    EXPECT_EQ(readWholeFile(boards["a"].dump), image);
}

}  // namespace
}  // namespace kelvarin::testing
