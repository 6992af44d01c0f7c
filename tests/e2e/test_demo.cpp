// `kelvarin demo` as a newcomer first meets it: no display, so the update runs in the terminal.
#include <gtest/gtest.h>

#include <string>

#include "RunProgram.h"
#include "TempFolder.h"

namespace kelvarin::testing {
namespace {

// Runs the real binary's demo in a scratch folder, then holds its exit status, its messages and
// the temp.bin it leaves against an independently made image. The block count expected in the log
// is worked out from that image, so a changed sample needs no new number here.
constexpr size_t kBlock = 64;

size_t nonBlankBlocks(const std::string& image) {
    size_t count = 0;
    for (size_t at = 0; at < image.size(); at += kBlock) {
        // The search runs on past this block, so a hit counts only below its end. With the only
        // non-FF byte at 130, the blocks at 0 and 64 add nothing and the one at 128 adds 1. In an
        // all-FF tail the search gives npos, which is never below the end.
        count += image.find_first_not_of('\xFF', at) < at + kBlock ? 1 : 0;
    }
    return count;
}

TEST(DemoTest, UpdatesTheBundledSampleLongEnoughToWatch) {
    // Made from the sample by srec_cat, not by kelvarin.
    const std::string expected = readWholeFile(KELVARIN_DEMO_IMAGE);
    const size_t blocks = nonBlankBlocks(expected);
    ASSERT_GE(blocks, 256u) << "too small a sample: the paced update is over before it is seen";

    TempFolder folder{"kelvarin-demo"};
    const ProcessEnd run = runProgram(
        "/usr/bin/env", {"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", KELVARIN_BINARY, "demo"},
        folder.path().string());

    ASSERT_TRUE(run.finished) << run.out << run.err;
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    const std::string done =
        "update done: " + std::to_string(blocks) + " of " + std::to_string(blocks) + " blocks";
    EXPECT_NE(run.err.find(done), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("demo: the device's flash equals the image byte for byte"),
              std::string::npos)
        << run.out;
    // Compared inside EXPECT_TRUE so that a mismatch doesn't print two binary images.
    EXPECT_TRUE(readWholeFile(folder / "temp.bin") == expected)
        << "the image sent is not the sample as srec_cat reads it";
}

}  // namespace
}  // namespace kelvarin::testing
