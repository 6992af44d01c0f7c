// One flash command updating several simulated devices at once.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include "RunProgram.h"
#include "SimProcess.h"
#include "TempFolder.h"

namespace kelvarin::testing {
namespace {

const std::string kFixtures = KELVARIN_IMAGE_FIXTURES;

class ManyPortsTest : public ::testing::Test {
  protected:
    SimProcess& startDevice(const std::string& name, std::vector<std::string> options = {}) {
        options.insert(options.begin(), {"simulate", "--dump", folder / (name + ".bin")});
        devices.push_back(std::make_unique<SimProcess>(KELVARIN_BINARY, options));
        return *devices.back();
    }
    ProcessEnd kelvarin(const std::vector<std::string>& args) {
        return runProgram(KELVARIN_BINARY, args, folder.path().string());
    }

    TempFolder folder{"kelvarin-many"};
    std::vector<std::unique_ptr<SimProcess>> devices;
};

TEST_F(ManyPortsTest, EachBoardGetsItsOwnResultAndAFailureStopsNoOther) {
    const std::string a = startDevice("a", {"--version", "1.1"}).ptyPath();
    const std::string lost = startDevice("lost", {"--hangup-after", "2"}).ptyPath();
    const std::string b = startDevice("b", {"--version", "2.2"}).ptyPath();
    const ProcessEnd run = kelvarin({"flash", kFixtures + "/firmware.hex", "--port", a, "--port",
                                     lost, "--port", b, "--json", "--log", "record.log"});
    EXPECT_EQ(run.status, 1) << run.out << run.err;

    // Every line is JSON; each port ends with its own result, and a summary comes last.
    std::map<std::string, QJsonObject> results;
    QJsonObject last;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        QJsonParseError error;
        last = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error).object();
        ASSERT_EQ(error.error, QJsonParseError::NoError) << line;
        if (last.value("event").toString() == "result") {
            results[last.value("port").toString().toStdString()] = last;
        }
    }
    ASSERT_EQ(results.size(), 3u) << run.out;
    EXPECT_EQ(results[a].value("outcome").toString(), "done");
    EXPECT_EQ(results[a].value("firmwareVersion").toString(), "1.1");
    EXPECT_EQ(results[b].value("outcome").toString(), "done");
    EXPECT_EQ(results[lost].value("outcome").toString(), "failed");
    EXPECT_NE(results[lost].value("message").toString().toStdString().find("the port was lost"),
              std::string::npos);
    EXPECT_EQ(last.value("event").toString(), "summary");
    EXPECT_EQ(last.value("portsDone").toInt(), 2);
    EXPECT_EQ(last.value("exitStatus").toInt(), 1);

    const std::string image = readWholeFile(kFixtures + "/firmware.bin");
    EXPECT_EQ(waitForFile(folder / "a.bin"), image);
    EXPECT_EQ(waitForFile(folder / "b.bin"), image);
    // The table, on stderr when stdout carries JSON.
    EXPECT_NE(run.err.find("port"), std::string::npos);
    EXPECT_NE(run.err.find(b + "  2.2"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("failed: update failed: the port was lost"), std::string::npos)
        << run.err;
    // One record for all the ports, each line of a port's log after its name.
    const std::string record = readWholeFile(folder / "record.log");
    EXPECT_NE(record.find(" " + a + ": OK!! - firmware version is 1.1\n"), std::string::npos)
        << record;
    EXPECT_NE(record.find(" " + b + ": OK!! - firmware version is 2.2\n"), std::string::npos);
    EXPECT_NE(record.find(" " + lost + ": kelvarin: update failed: the port was lost"),
              std::string::npos);
    EXPECT_NE(record.find(" port "), std::string::npos) << "the table is kept too";
}

TEST_F(ManyPortsTest, TheTableGoesToStdoutAndAllDoneExitsZero) {
    const std::string a = startDevice("a").ptyPath();
    const std::string b = startDevice("b").ptyPath();
    const ProcessEnd run =
        kelvarin({"flash", kFixtures + "/firmware.hex", "--port", a, "--port", b});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out.rfind("port ", 0), 0u) << run.out;
    EXPECT_NE(run.out.find(a + "  1.07     5/5     0        "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(" done\n"), std::string::npos);
}

TEST_F(ManyPortsTest, TheSamePortTwiceIsAUsageError) {
    const std::string a = startDevice("a").ptyPath();
    const std::filesystem::path link = folder / "link";
    std::filesystem::create_symlink(a, link);
    for (const auto& second : {a, link.string()}) {
        const ProcessEnd run =
            kelvarin({"flash", kFixtures + "/firmware.hex", "--port", a, "--port", second});
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find("the same port is given twice"), std::string::npos) << run.err;
    }
    EXPECT_EQ(kelvarin({"flash", "x.hex", "--port", "1", "--port", "COM1"}).status, 2);
}

}  // namespace
}  // namespace kelvarin::testing
