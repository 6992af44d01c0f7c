// `--record` on a disk that really fills up: the file keeps whole lines only, and once space is
// freed the next board's record is a line of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QJsonObject>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "DeviceFixture.h"
#include "JsonLineReading.h"

namespace kelvarin::testing {
namespace {

namespace fs = std::filesystem;

constexpr size_t kPage = 4096;

// A 64 KiB tmpfs, unmounted when the object goes.
class SmallDisk {
  public:
    explicit SmallDisk(fs::path at) : at_(std::move(at)) {
        fs::create_directories(at_);
        mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", 0, "size=64k") == 0;
        error_ = mounted_ ? 0 : errno;
    }
    ~SmallDisk() {
        if (mounted_) {
            ::umount2(at_.c_str(), MNT_DETACH);
        }
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    int error() const { return error_; }
    fs::path operator/(const std::string& name) const { return at_ / name; }

  private:
    fs::path at_;
    bool mounted_ = false;
    int error_ = 0;
};

// Writes zeros to `path` until the disk says it is full.
void fillDisk(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const std::string zeros(kPage, '\0');
    while (::write(fd, zeros.data(), zeros.size()) > 0) {
    }
    const int error = errno;
    ::close(fd);
    ASSERT_EQ(error, ENOSPC);
}

using RecordFileTest = DeviceFixture;

TEST_F(RecordFileTest, AFullDiskLeavesWholeLinesAndTheNextBoardGetsALineOfItsOwn) {
    SmallDisk disk(folder / "disk");
    if (!disk.mounted()) {
        GTEST_SKIP() << "no tmpfs to fill: mount refused (" << std::strerror(disk.error())
                     << "); it needs root or CAP_SYS_ADMIN";
    }
    const std::string record = disk / "record.jsonl";
    // An earlier line ends 200 bytes short of a page: the next record begins in that page and,
    // the disk full, finds no room for the rest.
    const std::string earlier = R"({"note":")" + std::string(kPage - 200 - 12, 'x') + "\"}\n";
    std::ofstream(record, std::ios::binary) << earlier;
    fillDisk(disk / "filler");
    const std::vector<std::string> flash = {
        "flash", kFixtures + "/firmware.hex", "--record", record, "--json", "--port"};
    auto withPort = [&flash](const std::string& port) {
        std::vector<std::string> args = flash;
        args.push_back(port);
        return args;
    };

    startDevice();
    ProcessEnd run = kelvarin(withPort(device->ptyPath()));
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("cannot write record file " + record + ": " + std::strerror(ENOSPC)),
              std::string::npos)
        << run.err;
    const std::vector<QJsonObject> results = jsonLines(run.out);
    ASSERT_FALSE(results.empty());
    EXPECT_EQ(text(results.back(), "reason"), "record-file");
    const std::string kept = readWholeFile(record);
    EXPECT_TRUE(kept.starts_with(earlier));
    EXPECT_EQ(kept.substr(std::min(kept.size(), earlier.size())), "") << "a torn line stayed";

    fs::remove(disk / "filler");
    startDevice();
    run = kelvarin(withPort(device->ptyPath()));
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<QJsonObject> lines = jsonLines(readWholeFile(record));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(text(lines[1], "port"), device->ptyPath());
    EXPECT_EQ(text(lines[1], "outcome"), "done");
}

}  // namespace
}  // namespace kelvarin::testing
