/*
 * Converts whole HEX files and compares the images byte by byte with those of a second converter.
 * The fixtures are checked against stored .bin files, and also against srec_cat run live when its
 * path is configured. The live run adds a generated file of edge cases, written to a temporary
 * folder so that both converters read the same bytes. The remaining tests pin the summary of the
 * same fixtures.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "HexTestSupport.h"
#include "image/IntelHex.h"

namespace kelvarin::testing {
namespace {


// The check names a fixture that is missing or empty; being an EXPECT, it lets the conversion go
// on, and callers then look at the refusal themselves.
HexConversion convertFixture(const std::string& name) {
    const std::string text = readBytes(fixture(name));
    EXPECT_FALSE(text.empty()) << name;
    return convertIntelHex(text);
}

struct SrecCatRun {
    std::string image;
    std::string messages;  // its warnings and errors
};

// The same conversion by srecord's srec_cat.
SrecCatRun runSrecCat(const std::filesystem::path& hexFile) {
    const TempDir dir;
    const std::filesystem::path messages = dir / "stderr.txt";
    // The crop drops data outside 0x0000-0xF7FF and the fill sets unwritten bytes to 0xFF, which
    // gives the output the size and blank value of convertIntelHex's image. Standard output
    // carries the binary image, so messages go to a file instead.
    const std::string command = std::string("'") + KELVARIN_SREC_CAT + "' '" + hexFile.string() +
                                "' -intel -crop 0 0xF800 -fill 0xFF 0 0xF800 -o - -binary 2>'" +
                                messages.string() + "'";
    struct PipeCloser {
        void operator()(std::FILE* pipe) const { pclose(pipe); }
    };
    SrecCatRun run;
    {
        // The inner scope matters: closing the pipe waits for the command to end, so its messages
        // are complete before they are read. If popen fails, the pipe is null, the loop does not
        // run and the image stays empty.
        std::unique_ptr<std::FILE, PipeCloser> pipe(popen(command.c_str(), "r"));
        char chunk[4096];
        size_t got = 0;
        while (pipe && (got = std::fread(chunk, 1, sizeof chunk, pipe.get())) > 0) {
            run.image.append(chunk, got);
        }
    }
    run.messages = readBytes(messages);
    return run;
}

TEST(HexFixtures, RealBuildEqualsTheReferenceConverter) {
    for (const char* name : {"firmware", "full"}) {
        SCOPED_TRACE(name);
        const HexConversion result = convertFixture(std::string(name) + ".hex");
        ASSERT_FALSE(result.refusal.has_value()) << result.refusal->message();
        EXPECT_EQ(firstDifference(result.image, readBytes(fixture(std::string(name) + ".bin"))),
                  "");
    }
}

TEST(HexFixtures, SummaryOfTheRealBuild) {
    const HexConversion result = convertFixture("firmware.hex");
    ASSERT_FALSE(result.refusal.has_value());
    // The figures hang together: 0xF800 bytes in blocks of 64 make 992 blocks, and the 24 bytes
    // outside are the listed ranges added up, 4 + 4 + 2 + 6 + 8.
    EXPECT_EQ(describeSummary(result.summary),
              (std::vector<std::string>{
                  "records read: 23",
                  "bytes placed: 150",
                  "lowest address placed: 0x0000",
                  "highest address placed: 0xF7E9",
                  "blocks to send: 5 of 992 (64-byte blocks that are not blank)",
                  "bytes not sent, outside the program flash 0x0000-0xF7FF: 24",
                  "  0x200000-0x200003 ID locations (4 bytes)",
                  "  0x300000-0x300003 configuration words (4 bytes)",
                  "  0x300005-0x300006 configuration words (2 bytes)",
                  "  0x300008-0x30000D configuration words (6 bytes)",
                  "  0xF00000-0xF00007 EEPROM data (8 bytes)",
              }));
}

TEST(HexFixtures, FullImageSendsEveryBlock) {
    const HexConversion result = convertFixture("full.hex");
    ASSERT_FALSE(result.refusal.has_value());
    EXPECT_EQ(result.summary.nonBlankBlocks, kFlashSize / kBlockSize);
    EXPECT_EQ(result.summary.bytesPlaced, kFlashSize);
    EXPECT_EQ(result.summary.lowest, 0u);
    EXPECT_EQ(result.summary.highest, static_cast<uint32_t>(kFlashSize - 1));
}

// Run live, the reference converter also checks the address rules on a file
// of edge cases: segments and their wrap, a linear base moved out and back, a
// record straddling the image end, start records, lower case and CR LF.
TEST(HexFixtures, EdgeCasesAgreeWithSrecCat) {
    if (std::string(KELVARIN_SREC_CAT).empty()) {
        GTEST_SKIP() << "srec_cat not found when configuring";
    }
    // The first data record puts eight bytes at 0xF7F8-0xF7FF and eight beyond the image. Segment
    // 0x0E00 gives base 0xE000, so offset 0xFFFE puts 1 and 2 at 0x1DFFE, outside, and wraps 3 and
    // 4 to 0xE000. The linear base 0x300000 takes 5 and 6 outside until a zero base brings 7 back
    // to 0x0040.
    std::string text =
        record(0x03, 0, {0x12, 0x34, 0x56, 0x78}) +
        record(0x00, 0xF7F8, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}) +
        record(0x02, 0, {0x0E, 0x00}) + record(0x00, 0xFFFE, {1, 2, 3, 4}) +
        record(0x04, 0, {0x00, 0x30}) + record(0x00, 0x0000, {5, 6}) +
        record(0x04, 0, {0x00, 0x00}) + record(0x00, 0x0040, {7}) + record(0x05, 0, {0, 0, 0, 0}) +
        record(0x00, 0x0010, {1, 2}) + eof();
    std::string crlf;
    for (char c : text) {
        crlf +=
            c == '\n' ? std::string("\r\n") : std::string(1, static_cast<char>(std::tolower(c)));
    }
    const TempDir dir;
    writeBytes(dir / "edge.hex", crlf);
    const HexConversion result = convertIntelHex(crlf);
    ASSERT_FALSE(result.refusal.has_value()) << result.refusal->message();
    const SrecCatRun edge = runSrecCat(dir / "edge.hex");
    EXPECT_EQ(firstDifference(result.image, edge.image), "") << edge.messages;

    for (const char* name : {"firmware.hex", "full.hex"}) {
        SCOPED_TRACE(name);
        const SrecCatRun reference = runSrecCat(fixture(name));
        EXPECT_EQ(firstDifference(convertFixture(name).image, reference.image), "")
            << reference.messages;
    }
}

}  // namespace
}  // namespace kelvarin::testing
