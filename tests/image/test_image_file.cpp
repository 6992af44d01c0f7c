/*
 * Checks reading a HEX file from disk and writing the finished image, using real files in a
 * temporary folder. Reading is tested for content, for the size limit and for messages that name
 * the path, the failed step and the system's reason. Writing must replace what stands at the path
 * as a whole, so the tests look at the folder afterwards as well as at the file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "HexTestSupport.h"
#include "PlatformNames.h"
#include "image/ImageFile.h"
#include "image/IntelHex.h"

namespace kelvarin::testing {
namespace {

namespace fs = std::filesystem;

// Gives the absence of an error its own text, so a comparison with an expected description fails
// readably instead of reading an empty optional.
std::string described(const MaybeError& error) {
    return error ? error->description : "(no error)";
}

TEST(ReadHexFile, ReadsTheWholeFile) {
    const FileRead read = readHexFile(fixture("full.hex").string());
    ASSERT_FALSE(read.error.has_value()) << described(read.error);
    EXPECT_EQ(read.content, readBytes(fixture("full.hex")));
}

TEST(ReadHexFile, NamesTheFileAndTheReason) {
    const TempDir dir;
    const std::string missing = (dir / "missing.hex").string();
    EXPECT_EQ(described(readHexFile(missing).error),
              "cannot open HEX file " + missing + ": No such file or directory");
#ifdef _WIN32  // a folder does not open there
    const std::string step = "open";
#else
    // Here a folder can be opened and the failure comes only with the first read, so the message
    // names another step.
    const std::string step = "read";
#endif
    EXPECT_EQ(
        described(readHexFile(dir.path().string()).error),
        "cannot " + step + " HEX file " + dir.path().string() + ": " + testing::folderOpenReason());
}

TEST(ReadHexFile, RefusesAFileAbove16MiB) {
    const TempDir dir;
    const fs::path path = dir / "huge.hex";
    writeBytes(path, "");
    // Growing the file fills it with zero bytes, which are no HEX records. The read still
    // succeeds, since it judges the size and leaves the format to convertIntelHex. The limit
    // itself is allowed; one byte more is refused with no content.
    fs::resize_file(path, kMaxHexFileBytes);
    const FileRead atLimit = readHexFile(path.string());
    EXPECT_FALSE(atLimit.error.has_value());
    EXPECT_EQ(atLimit.content.size(), kMaxHexFileBytes);

    fs::resize_file(path, kMaxHexFileBytes + 1);
    const FileRead above = readHexFile(path.string());
    EXPECT_EQ(described(above.error),
              "HEX file " + path.string() + " is larger than 16 MiB: not a firmware file");
    EXPECT_TRUE(above.content.empty());
}

TEST(WriteImageFile, ReplacesTheFileAndLeavesNothingElse) {
    const TempDir dir;
    const fs::path path = dir / "temp.bin";
    writeBytes(path, "an older and longer image that must disappear entirely");
    const std::string image(kFlashSize, '\x5A');
    EXPECT_FALSE(writeImageFile(path.string(), image).has_value());
    EXPECT_EQ(readBytes(path), image);
    // One entry in the folder means that no temporary file was left beside the image.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(WriteImageFile, ReplacesAPlantedLinkWithoutFollowingIt) {
#ifdef _WIN32
    GTEST_SKIP() << "making a symbolic link needs a privilege on Windows";
#endif
    const TempDir dir;
    const fs::path target = dir / "precious.txt";
    const fs::path path = dir / "temp.bin";
    writeBytes(target, "keep me");
    fs::create_symlink(target, path);
    EXPECT_FALSE(writeImageFile(path.string(), "image").has_value());
    // The link itself must give way to a regular file. Writing through it would leave the link in
    // place and overwrite the target, which the last check would show.
    EXPECT_FALSE(fs::is_symlink(path));
    EXPECT_EQ(readBytes(path), "image");
    EXPECT_EQ(readBytes(target), "keep me");
}

TEST(WriteImageFile, ReportsAFailureAndLeavesNoTemporaryFile) {
    const TempDir dir;
    const std::string inMissingFolder = (dir / "no-such-folder" / "temp.bin").string();
    EXPECT_EQ(described(writeImageFile(inMissingFolder, "image")),
              "cannot write image file " + inMissingFolder + ": No such file or directory");

    // A folder at the target path makes the write fail although its parent exists. The reason
    // after the prefix is left open, and the count of one entry shows that the failed write
    // cleaned up after itself.
    const fs::path occupied = dir / "temp.bin";
    fs::create_directory(occupied);
    const auto error = writeImageFile(occupied.string(), "image");
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->description.rfind("cannot write image file " + occupied.string() + ": ", 0),
              0u)
        << error->description;
    EXPECT_TRUE(fs::is_directory(occupied));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace kelvarin::testing
