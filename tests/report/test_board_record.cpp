// Board records: one whole JSON line a board, whatever the disk does.
#include "report/BoardRecord.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

#include "TempFolder.h"

namespace kelvarin::testing {
namespace {

const std::string kTorn =
    R"({"time":"2026-12-17T14:32:05.637+01:00","message":"update done from /)";

std::string contentOf(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

BoardRecord board(const std::string& port, bool done) {
    return {.command = "flash",
            .port = port,
            .firmwareVersion = "1.07",
            .hexFile = "fw.hex",
            .imageCrc = 0x822382F5,
            .blocksSent = done ? 404 : 101,
            .blocksToSend = 404,
            .done = done,
            .reason = done ? std::nullopt : std::optional(FailureReason::PortLost),
            .message = done ? "update done" : "update failed: port lost"};
}

// The lines of a file, each required to be a JSON object with its newline.
std::vector<QJsonObject> recordLines(const std::string& content) {
    EXPECT_TRUE(content.empty() || content.back() == '\n') << "a torn line ends the file";
    std::vector<QJsonObject> lines;
    std::istringstream in(content);
    for (std::string line; std::getline(in, line);) {
        const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(line));
        EXPECT_TRUE(document.isObject()) << "not a whole record: " << line;
        lines.push_back(document.object());
    }
    return lines;
}

class RecordFileTest : public ::testing::Test {
  protected:
    // A disk that takes `room` more bytes, then says it is full.
    RecordFile::WriteCall fillingDisk() {
        return [this](int fd, const void* data, size_t size) -> ssize_t {
            if (room == 0) {
                errno = ENOSPC;
                return -1;
            }
            const ssize_t count = ::write(fd, data, std::min(size, room));
            room -= static_cast<size_t>(std::max<ssize_t>(count, 0));
            return count;
        };
    }

    TempFolder folder{"kelvarin-record"};
    std::filesystem::path path = folder / "records.jsonl";
    size_t room = std::numeric_limits<size_t>::max();
};

TEST_F(RecordFileTest, ALineThatDoesNotFitIsCutAwayAndTheErrorNamesFileAndReason) {
    struct Case {
        const char* name;
        size_t room;  // bytes the disk takes of the second record
    };
    const Case cases[] = {{"short write", 40}, {"no room at all", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(path);
        room = std::numeric_limits<size_t>::max();
        RecordFile records(fillingDisk());
        records.setPath(path.string());
        ASSERT_FALSE(records.open());
        ASSERT_FALSE(records.append(board("/dev/ttyUSB0", true)));
        const std::string before = contentOf(path);

        room = c.room;
        const MaybeError error = records.append(board("/dev/ttyUSB1", false));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->number, ENOSPC);
        EXPECT_EQ(error->description,
                  "cannot write record file " + path.string() + ": " + std::strerror(ENOSPC));
        EXPECT_EQ(contentOf(path), before);

        room = std::numeric_limits<size_t>::max();  // space freed
        ASSERT_FALSE(records.append(board("/dev/ttyUSB2", true)));
        const std::vector<QJsonObject> lines = recordLines(contentOf(path));
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[1].value("port").toString(), "/dev/ttyUSB2");
    }
}

// A line torn by an older version or another writer keeps its own line; ours stays whole.
TEST_F(RecordFileTest, AFileEndingInsideALineGetsANewlineBeforeTheNextRecord) {
    std::ofstream(path, std::ios::binary) << "{\"port\":\"/dev/ttyUSB0\"}\n" << kTorn;
    RecordFile records;
    records.setPath(path.string());
    ASSERT_FALSE(records.open());
    ASSERT_FALSE(records.append(board("/dev/ttyUSB1", true)));
    ASSERT_FALSE(records.append(board("/dev/ttyUSB2", true)));

    const std::string content = contentOf(path);
    std::istringstream in(content);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 4u) << content;
    EXPECT_EQ(lines[1], kTorn);
    EXPECT_EQ(recordLines(lines[2] + "\n" + lines[3] + "\n").size(), 2u);
    EXPECT_EQ(content.back(), '\n');
}

// The record of a shift lands at the path given however the file was rotated between two boards:
// moved away (logrotate's `create`, with or without a new empty file), deleted, or cut in place
// (copytruncate).
TEST_F(RecordFileTest, EachRecordLandsAtThePathGivenWhateverRotationDidToTheFile) {
    namespace fs = std::filesystem;
    const fs::path moved = folder / "records.jsonl.1";
    struct Case {
        const char* name;
        void (*rotate)(const fs::path& path, const fs::path& moved);
        size_t linesMoved;  // in the moved file afterwards
    };
    const Case cases[] = {
        {"moved away", [](const fs::path& at, const fs::path& to) { fs::rename(at, to); }, 1},
        {"moved away and created again",
         [](const fs::path& at, const fs::path& to) {
             fs::rename(at, to);
             std::ofstream{at};
         },
         1},
#ifndef _WIN32
        // Windows keeps the name of a file deleted while open until it is closed.
        {"deleted", [](const fs::path& at, const fs::path&) { fs::remove(at); }, 0},
#endif
        {"cut in place", [](const fs::path& at, const fs::path&) { fs::resize_file(at, 0); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(path);
        fs::remove(moved);
        RecordFile records;
        records.setPath(path.string());
        ASSERT_FALSE(records.open());
        ASSERT_FALSE(records.append(board("/dev/ttyUSB0", true)));
        c.rotate(path, moved);
        ASSERT_FALSE(records.append(board("/dev/ttyUSB1", true)));
        ASSERT_FALSE(records.append(board("/dev/ttyUSB2", false)));

        const std::vector<QJsonObject> lines = recordLines(contentOf(path));
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].value("port").toString(), "/dev/ttyUSB1");
        EXPECT_EQ(recordLines(fs::exists(moved) ? contentOf(moved) : "").size(), c.linesMoved);
    }
}

// A path that cannot take the file again is a failed record, said, never a silent one.
TEST_F(RecordFileTest, ARecordWhosePathCannotBeCreatedAgainFailsWithTheReason) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows removes no folder that holds an open file";
#endif
    const std::filesystem::path shift = folder / "shift";
    std::filesystem::create_directories(shift);
    RecordFile records;
    records.setPath((shift / "records.jsonl").string());
    ASSERT_FALSE(records.open());
    std::filesystem::remove_all(shift);
    for (const char* port : {"/dev/ttyUSB1", "/dev/ttyUSB2"}) {
        const MaybeError error = records.append(board(port, true));
        ASSERT_TRUE(error) << port;
        EXPECT_EQ(error->number, ENOENT);
        EXPECT_NE(error->description.find((shift / "records.jsonl").string()), std::string::npos);
    }
}

}  // namespace
}  // namespace kelvarin::testing
