#include "platform/FileCalls.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

#include "TempFolder.h"

namespace kelvarin {
namespace {

std::string utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// A user's folder and file named outside ASCII (and outside any one ANSI code page), with a
// space: what the Windows calls must carry as UTF-16.
class FileCallsTest : public ::testing::Test {
  protected:
    FileCallsTest() : temp_("file-calls") {
        folder_ = utf8(temp_.path()) + "/Zoë Desktop Ωμέγα";
        std::filesystem::create_directories(files::pathOf(folder_));
    }
    std::string at(const std::string& name) const { return folder_ + "/" + name; }

    testing::TempFolder temp_;
    std::string folder_;
};

TEST_F(FileCallsTest, AUtf8PathIsWrittenAndReadBackUnderItsOwnName) {
    const std::string path = at("fw ü.hex");
    std::FILE* out = files::open(path, "wb");
    ASSERT_NE(out, nullptr);
    std::fputs(":00000001FF\n", out);
    std::fclose(out);

    EXPECT_TRUE(std::filesystem::exists(files::pathOf(path)));
    std::FILE* in = files::open(path, "rb");
    ASSERT_NE(in, nullptr);
    char line[32] = {};
    EXPECT_NE(std::fgets(line, sizeof line, in), nullptr);
    std::fclose(in);
    EXPECT_STREQ(line, ":00000001FF\n");
}

TEST_F(FileCallsTest, AnExclusiveCreationNeverOpensAnExistingName) {
    const std::string path = at("temp.bin.1234.tmp");
    std::FILE* first = files::createExclusive(path);
    ASSERT_NE(first, nullptr);
    std::fclose(first);
    errno = 0;
    EXPECT_EQ(files::createExclusive(path), nullptr);
    EXPECT_EQ(errno, EEXIST);
}

TEST_F(FileCallsTest, AnAppendingDescriptorReadsItsLastByteAndCutsBack) {
    const int fd = files::openAppending(at("record ü.jsonl"), true);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(files::writeSome(fd, "{\"a\":1}\n{\"b\"", 12), 12);
    EXPECT_EQ(files::regularSize(fd), 12);
    char last = 0;
    ASSERT_TRUE(files::byteAt(fd, 11, last));
    EXPECT_EQ(last, '"');
    // Appends still go to the end after a read elsewhere.
    EXPECT_EQ(files::writeSome(fd, ":2}\n", 4), 4);
    EXPECT_EQ(files::regularSize(fd), 16);
    EXPECT_TRUE(files::truncateTo(fd, 8));
    EXPECT_EQ(files::regularSize(fd), 8);
    EXPECT_EQ(files::syncToDisk(fd), 0);
    files::closeDescriptor(fd);
}

// What a log or record file needs to know before each write: whether its path still names the
// file it has open (logrotate's `create` moves it away; copytruncate cuts it in place).
TEST_F(FileCallsTest, APathIsToldApartFromTheFileOpenUnderIt) {
    const std::string open = at("shift ü.log");
    const std::string other = at("shift ü.log.1");
    std::FILE* made = files::open(other, "wb");
    ASSERT_NE(made, nullptr);
    std::fclose(made);
    const int fd = files::openAppending(open, true);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(files::writeSome(fd, "line\n", 5), 5);
    std::filesystem::resize_file(files::pathOf(open), 0);  // copytruncate
    struct Row {
        const char* name;
        std::string path;
        files::PathNow expected;
    };
    const Row rows[] = {
        {"its own path, cut in place", open, files::PathNow::TheOpenFile},
        {"another file's path", other, files::PathNow::AnotherFile},
        {"a path to nothing", at("gone.log"), files::PathNow::Nothing},
        {"a path through a missing folder", at("no folder/x.log"), files::PathNow::Nothing},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(files::whatPathNames(row.path, fd), row.expected) << row.name;
    }
    files::closeDescriptor(fd);
}

}  // namespace
}  // namespace kelvarin
