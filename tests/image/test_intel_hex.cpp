/*
 * Pins the rules of convertIntelHex: which text is refused, with what line and reason, and where
 * each accepted byte lands in the image. Two tables drive most of it, one of refusals and one of
 * placements, and the placement table is compared with images built by expectedImage(). The
 * summary tests then check the counts and address ranges of a conversion and the sentences made
 * from them. Reasons and sentences are compared word for word, so a change of wording in the
 * converter has to be made here too.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "HexTestSupport.h"
#include "image/IntelHex.h"

namespace kelvarin::testing {
namespace {


TEST(DecByteWord, DigitsOfEitherCase) {
    EXPECT_EQ(DecByte("FF"), 255);
    EXPECT_EQ(DecByte("0F"), 15);
    EXPECT_EQ(DecByte("00"), 0);
    EXPECT_EQ(DecByte("a5"), 0xA5);
    EXPECT_EQ(DecWord("F7F8"), 63480);
    EXPECT_EQ(DecWord("ffff"), 65535);
    EXPECT_EQ(DecWord("0000"), 0);
}

// Length is as strict as the digits: DecByte takes exactly two and DecWord exactly four, with no
// blanks skipped. Since -1 lies outside both value ranges, it cannot be mistaken for a decoded
// number.
TEST(DecByteWord, AnythingElseIsMinusOne) {
    for (const char* text : {"", "A", "1G", "G1", " 1", "123"}) {
        EXPECT_EQ(DecByte(text), -1) << '"' << text << '"';
    }
    for (const char* text : {"", "F7F", "F7F8A", "F7G8", "00 0"}) {
        EXPECT_EQ(DecWord(text), -1) << '"' << text << '"';
    }
}

struct RefusalCase {
    const char* name;
    std::string text;
    // Counted from 1; 0 stands for a fault of the file as a whole, such as a missing end record,
    // where no single line is to blame.
    int line;
    std::string reason;
};

std::vector<RefusalCase> refusalCases() {
    // A valid record to build on: 02 + 12 + 34 is 0x48, and 0x100 - 0x48 gives the checksum B8.
    const std::string data = ":020000001234B8";
    return {
        {"no start character", "020000001234B8\n" + eof(), 1, "record does not start with ':'"},
        {"leading blank", data + "\n :00000001FF\n", 2, "record does not start with ':'"},
        {"letter beyond F", ":020000G4000FA\n", 1, "not a hex digit at column 8"},
        {"blank inside", ":02 000000001234B8\n", 1, "not a hex digit at column 4"},
        {"control byte", std::string(":0200\x01", 6) + "000012\n", 1,
         "not a hex digit at column 6"},
        {"bad digit reported before odd length", ":0000000XF\n", 1, "not a hex digit at column 9"},
        {"odd digit count", ":00000001F\n", 1, "odd number of hex digits"},
        {"start character alone", ":\n", 1, "record too short (0 bytes, at least 5 needed)"},
        {"four bytes", ":00000001\n", 1, "record too short (4 bytes, at least 5 needed)"},
        {"data missing", ":03000000125C\n", 1,
         "byte count mismatch (count says 3 data bytes, record holds 1)"},
        {"data left over", ":010000001234B9\n", 1,
         "byte count mismatch (count says 1 data bytes, record holds 2)"},
        {"type 06", ":00000006FA\n", 1, "unknown record type 06"},
        {"type FF before checksum", ":000000FF00\n", 1, "unknown record type FF"},
        {"end record checksum", ":00000001FE\n", 1, "checksum mismatch (expected FF, found FE)"},
        {"data byte altered", ":02000000123507\n" + eof(), 1,
         "checksum mismatch (expected B7, found 07)"},
        {"end record with data", ":02000001AABB98\n", 1,
         "record type 01 needs 0 data bytes, found 2"},
        {"segment with three bytes", ":03000002000000FB\n", 1,
         "record type 02 needs 2 data bytes, found 3"},
        {"start segment with two bytes", ":020000030000FB\n" + eof(), 1,
         "record type 03 needs 4 data bytes, found 2"},
        {"linear with one byte", ":0100000400FB\n" + eof(), 1,
         "record type 04 needs 2 data bytes, found 1"},
        {"start linear with none", ":00000005FB\n" + eof(), 1,
         "record type 05 needs 4 data bytes, found 0"},
        {"lines counted across every line end", "\n\r\n\r" + data + "\r\n:00000001FE\n", 5,
         "checksum mismatch (expected FF, found FE)"},
        {"first bad record wins", data + "\n:00000001FE\nXYZ\n", 2,
         "checksum mismatch (expected FF, found FE)"},
        {"bad record before the end record", data + "\n" + data + "0\n" + eof(), 2,
         "odd number of hex digits"},
        {"empty file", "", 0, "no records: the file is empty"},
        {"blank lines only", "\n  \t\r\n\r", 0, "no records: the file is empty"},
        {"no end record", data + "\n" + data + "\n", 0,
         "no end-of-file record: the file is truncated"},
        {"end record cut short", data + "\n:000000", 2,
         "record too short (3 bytes, at least 5 needed)"},
    };
}

TEST(ConvertIntelHex, RefusesTheFirstBadRecordWithItsLineAndReason) {
    for (const auto& c : refusalCases()) {
        SCOPED_TRACE(c.name);
        const HexConversion result = convertIntelHex(c.text);
        // The refusal is read below, so the test has to stop here when there is none.
        ASSERT_TRUE(result.refusal.has_value());
        EXPECT_EQ(result.refusal->line, c.line);
        EXPECT_EQ(result.refusal->reason, c.reason);
        // A refusal hands out nothing partial: even when good records came before the bad one, the
        // image is empty and the record count is 0.
        EXPECT_TRUE(result.image.empty());
        EXPECT_EQ(result.summary.records, 0);
    }
}

TEST(ConvertIntelHex, RefusalMessageNamesTheLine) {
    EXPECT_EQ((HexRefusal{12, "checksum mismatch (expected 3C, found 3D)"}.message()),
              "line 12: checksum mismatch (expected 3C, found 3D)");
    EXPECT_EQ((HexRefusal{0, "no end-of-file record: the file is truncated"}.message()),
              "no end-of-file record: the file is truncated");
}

TEST(ConvertIntelHex, RefusesAFileAbove16MiBAndReadsOneAtTheLimit) {
    std::string text = eof();
    // Padding with line ends after the end record keeps the text valid at any length, so the size
    // alone decides. A text of exactly the limit passes; one more byte is refused, without a line
    // number.
    text.resize(kMaxHexFileBytes, '\n');
    const HexConversion atLimit = convertIntelHex(text);
    EXPECT_FALSE(atLimit.refusal.has_value());

    text.push_back('\n');
    const HexConversion above = convertIntelHex(text);
    ASSERT_TRUE(above.refusal.has_value());
    EXPECT_EQ(above.refusal->message(), "the file is larger than 16 MiB: not a firmware file");
}

using Placement = std::pair<uint32_t, std::vector<uint8_t>>;

// An accepted text with the bytes it must leave in the image.
struct PlacementCase {
    const char* name;
    std::string text;
    std::vector<Placement> expected;  // everything else stays 0xFF
};

// Starts from a blank image and lays the placements over it in order. The index is not checked, so
// a case may list only addresses inside the image; bytes that fall outside are left out of its
// list.
std::string expectedImage(const std::vector<Placement>& placements) {
    std::string image(kFlashSize, '\xFF');
    for (const auto& [address, bytes] : placements) {
        for (size_t i = 0; i < bytes.size(); ++i) {
            image[address + i] = static_cast<char>(bytes[i]);
        }
    }
    return image;
}

std::vector<PlacementCase> placementCases() {
    std::vector<uint8_t> sixteen;
    for (uint8_t i = 0; i < 16; ++i) {
        sixteen.push_back(i);
    }
    // Segment 0x0100 gives base 0x1000, so offset 0x0020 lands at 0x1020. Types 02 and 04 replace
    // each other's base: after linear 0x0001, segment 0x0030 makes the base 0x0300 and byte 7
    // lands at 0x0301. Only segment addresses wrap: with base 0xE000 an offset past 0xFFFF returns
    // to 0xE000, while linear data past 0xFFFFFFFF must not reappear at address 0. The line end
    // case closes with an end record that has no line end of its own.
    return {
        {"straddling the image end",
         record(0x00, 0xF7F8, sixteen) + eof(),
         {{0xF7F8, {0, 1, 2, 3, 4, 5, 6, 7}}}},
        {"record at the image end is passed over", record(0x00, 0xF800, {1, 2}) + eof(), {}},
        {"later record wins",
         record(0x00, 0x0010, {1, 2, 3, 4}) + record(0x00, 0x0012, {9, 9}) + eof(),
         {{0x0010, {1, 2, 9, 9}}}},
        {"linear base moves data out and back",
         record(0x00, 0x0000, {1}) + record(0x04, 0, {0x00, 0x01}) + record(0x00, 0x0001, {2}) +
             record(0x04, 0, {0x00, 0x00}) + record(0x00, 0x0002, {3}) + eof(),
         {{0x0000, {1, 0xFF, 3}}}},
        {"segment base is segment times 16",
         record(0x02, 0, {0x01, 0x00}) + record(0x00, 0x0020, {5}) + eof(),
         {{0x1020, {5}}}},
        {"latest of 02 and 04 sets the base",
         record(0x02, 0, {0x01, 0x00}) + record(0x04, 0, {0x00, 0x00}) + record(0x00, 0x0020, {6}) +
             record(0x04, 0, {0x00, 0x01}) + record(0x02, 0, {0x00, 0x30}) +
             record(0x00, 0x0001, {7}) + eof(),
         {{0x0020, {6}}, {0x0301, {7}}}},
        {"segment offset wraps within the segment",
         record(0x02, 0, {0x0E, 0x00}) + record(0x00, 0xFFFE, {1, 2, 3, 4}) + eof(),
         {{0xE000, {3, 4}}}},
        {"linear addresses never wrap past 4 GiB",
         record(0x04, 0, {0xFF, 0xFF}) + record(0x00, 0xFFFE, {1, 2, 3, 4}) + eof(),
         {}},
        {"start address records change nothing",
         record(0x03, 0, {0x12, 0x34, 0x56, 0x78}) + record(0x05, 0, {0x00, 0x00, 0x12, 0x34}) +
             record(0x00, 0x0000, {7}) + eof(),
         {{0x0000, {7}}}},
        {"empty data record", record(0x00, 0x0100, {}) + eof(), {}},
        {"every line end, blank lines and trailing blanks",
         ":0100000011EE\r\n\r\n  \t\r:0100010022DC \t\n\n:0100020033CA\r:00000001FF",
         {{0x0000, {0x11, 0x22, 0x33}}}},
        {"nothing after the end record is read",
         record(0x00, 0x0000, {1}) + eof() + "not a record\n:00000001FE\n" +
             record(0x00, 0x0001, {2}),
         {{0x0000, {1}}}},
    };
}

TEST(ConvertIntelHex, PlacesDataAsTheFormatDefines) {
    for (const auto& c : placementCases()) {
        SCOPED_TRACE(c.name);
        const HexConversion result = convertIntelHex(c.text);
        ASSERT_FALSE(result.refusal.has_value()) << result.refusal->message();
        // Checked for each case, since the image has its full size even when no byte was placed.
        ASSERT_EQ(result.image.size(), static_cast<size_t>(kFlashSize));
        EXPECT_EQ(firstDifference(result.image, expectedImage(c.expected)), "");
    }
}

TEST(ConvertIntelHex, LowerCaseDigitsGiveTheSameImage) {
    const std::string upper =
        record(0x04, 0, {0x00, 0x00}) + record(0x00, 0xABC0, {0xDE, 0xAD, 0xBE, 0xEF}) + eof();
    std::string lower = upper;
    for (char& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // Makes sure that lowering changed the text, as the comparison would otherwise prove nothing.
    ASSERT_NE(lower, upper);
    const HexConversion fromLower = convertIntelHex(lower);
    ASSERT_FALSE(fromLower.refusal.has_value()) << fromLower.refusal->message();
    EXPECT_EQ(fromLower.image, convertIntelHex(upper).image);
    // Equal images could both be wrong, so one byte is checked by value: the fourth data byte, at
    // 0xABC0 + 3.
    EXPECT_EQ(static_cast<uint8_t>(fromLower.image[0xABC3]), 0xEF);
}

TEST(HexSummary, CountsDistinctBytesAndNonBlankBlocks) {
    const HexConversion result =
        convertIntelHex(record(0x00, 0x0010, {1, 2, 3, 4}) + record(0x00, 0x0012, {9, 9, 9}) +
                        record(0x00, 0x003F, {0xFF, 0xFF}) + record(0x00, 0x0080, {0xFF}) + eof());
    ASSERT_FALSE(result.refusal.has_value());
    const HexSummary& s = result.summary;
    // The end record counts as a record. The bytes are distinct addresses: 0x10-0x14 from two
    // overlapping records, 0x3F, 0x40 and 0x80, which makes 5 + 2 + 1 = 8. Bytes of 0xFF count as
    // placed, and so the highest address is 0x80.
    EXPECT_EQ(s.records, 5);
    EXPECT_EQ(s.bytesPlaced, 8);
    EXPECT_EQ(s.lowest, 0x0010u);
    EXPECT_EQ(s.highest, 0x0080u);
    // 0x40 and 0x80 were written with 0xFF only: their blocks stay blank and are not sent.
    EXPECT_EQ(s.nonBlankBlocks, 1);
    EXPECT_EQ(s.bytesOutside, 0);
    EXPECT_TRUE(s.outsideRanges.empty());
}

TEST(HexSummary, MergesOutsideRangesThatTouchOrOverlap) {
    const HexConversion result = convertIntelHex(
        record(0x00, 0xF7FC, {1, 2, 3, 4, 5, 6}) + record(0x04, 0, {0x00, 0xF0}) +
        record(0x00, 0x0010, {1, 2, 3, 4}) + record(0x00, 0x0000, std::vector<uint8_t>(16, 0)) +
        record(0x00, 0x0008, {1, 2, 3, 4}) + record(0x04, 0, {0x00, 0x30}) +
        record(0x00, 0x0000, {1, 2, 3, 4}) + record(0x00, 0x0004, {5, 6}) +
        record(0x00, 0x0008, {7}) + eof());
    ASSERT_FALSE(result.refusal.has_value());
    const HexSummary& s = result.summary;
    // Ranges come out in ascending order, whatever the order of the records. The first record is
    // split at 0xF800, four bytes in and two out. 0x300000-0x300003 and 0x300004-0x300005 touch
    // and become one, while the gap at 0x300006 keeps 0x300008 apart. In the 0xF00000 area the
    // record at offset 8 lies inside the 16 bytes before it and adds nothing, so the range holds
    // 20 bytes.
    EXPECT_EQ(s.outsideRanges, (std::vector<AddressRange>{{0x00F800, 0x00F801},
                                                          {0x300000, 0x300005},
                                                          {0x300008, 0x300008},
                                                          {0xF00000, 0xF00013}}));
    EXPECT_EQ(s.bytesOutside, 2 + 6 + 1 + 20);
    EXPECT_EQ(s.bytesPlaced, 4);
    EXPECT_EQ(s.highest, 0xF7FFu);
}

// Code above the image is what the device would run without; erased bytes
// there (a whole-memory export) and data above program memory are not code.
TEST(HexSummary, TellsProgramCodeOutsideFromErasedBytesAndOtherMemory) {
    const HexConversion result =
        convertIntelHex(record(0x00, 0xF7FE, {1, 2, 3, 4}) + record(0x00, 0xF900, {0xFF, 0xFF}) +
                        record(0x00, 0xFFFC, {0xEF, 0x00, 0xF0, 0x00}) +
                        record(0x04, 0, {0x00, 0x01}) + record(0x00, 0x0000, {0xFF, 0x12}) +
                        record(0x04, 0, {0x00, 0x30}) + record(0x00, 0x0000, {0x11, 0x22}) +
                        record(0x04, 0, {0x00, 0xF0}) + record(0x00, 0x0000, {0xFF}) + eof());
    ASSERT_FALSE(result.refusal.has_value());
    const HexSummary& s = result.summary;
    // The 0xFF bytes at 0xF900 and 0x10000 are left out, so 0xFFFC-0xFFFF and 0x10001 stay
    // separate ranges. The code bytes are 2 + 4 + 1 = 7.
    EXPECT_EQ(s.codeOutsideRanges,
              (std::vector<AddressRange>{{0xF800, 0xF801}, {0xFFFC, 0xFFFF}, {0x10001, 0x10001}}));
    EXPECT_EQ(s.codeBytesOutside, 7);
    // Two configuration bytes and one EEPROM byte. The EEPROM byte is 0xFF and still counts: the
    // exception for erased bytes holds for program memory only.
    EXPECT_EQ(s.bytesNotProgrammed, 3);
    EXPECT_EQ(describeCodeOutside(s),
              "program code outside the image is not sent: 7 bytes at 0xF800-0xF801, "
              "0xFFFC-0xFFFF, 0x10001-0x10001 (the device would run without them; link the "
              "firmware clear of the boot loader's area, 0xF800 and up)");
    EXPECT_EQ(describeNotProgrammed(s),
              "not programmed by this boot loader: configuration words (2 bytes), EEPROM data "
              "(1 byte)");
}

TEST(HexSummary, NothingToSayForAFileThatFitsTheImage) {
    const HexConversion result =
        convertIntelHex(record(0x00, 0x0000, {1}) + record(0x00, 0xF800, {0xFF}) + eof());
    // The byte at 0xF800 lies outside the image but is erased, so it gives no warning about lost
    // code. Nothing to report is nullopt rather than an empty text.
    EXPECT_EQ(describeCodeOutside(result.summary), std::nullopt);
    EXPECT_EQ(describeNotProgrammed(result.summary), std::nullopt);
}

TEST(HexSummary, DescribesAnEmptyImage) {
    // An end record alone is a valid file, unlike an empty text. It leaves the lowest and highest
    // address without a value, which the summary shows as "none" instead of an address.
    const HexConversion result = convertIntelHex(eof());
    ASSERT_FALSE(result.refusal.has_value());
    EXPECT_EQ(describeSummary(result.summary),
              (std::vector<std::string>{
                  "records read: 1",
                  "bytes placed: 0",
                  "lowest address placed: none",
                  "highest address placed: none",
                  "blocks to send: 0 of 992 (64-byte blocks that are not blank)",
                  "bytes not sent, outside the program flash 0x0000-0xF7FF: 0",
              }));
}

TEST(HexSummary, ListsAtMost32RangesAndNamesUnknownMemory) {
    std::string text = record(0x04, 0, {0x40, 0x00});
    for (uint16_t i = 0; i < 40; ++i) {
        // One byte every 0x100 addresses keeps the 40 ranges from touching, so none of them merge.
        text += record(0x00, static_cast<uint16_t>(i * 0x100), {0});
    }
    const HexConversion result = convertIntelHex(text + eof());
    ASSERT_FALSE(result.refusal.has_value());
    EXPECT_EQ(result.summary.outsideRanges.size(), 40u);
    EXPECT_EQ(result.summary.bytesOutside, 40);
    const std::vector<std::string> lines = describeSummary(result.summary);
    // Six fixed lines, 32 ranges and one closing line for the other 40 - 32 = 8. Only the
    // description is cut short; outsideRanges and bytesOutside above still hold all 40.
    ASSERT_EQ(lines.size(), 6u + 32u + 1u);
    EXPECT_EQ(lines[6], "  0x40000000-0x40000000 other memory (1 byte)");
    EXPECT_EQ(lines.back(), "  and 8 more ranges");
}

}  // namespace
}  // namespace kelvarin::testing
