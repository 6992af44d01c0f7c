/*
 * Checks that HexString and hexAddress treat their digit count as a minimum, padding shorter
 * numbers with zeros and leaving longer ones whole, and that HexDump writes two digits a byte.
 */
#include <gtest/gtest.h>

#include "core/Hex.h"

namespace kelvarin::testing {
namespace {

TEST(HexTest, HexStringPadsToTheLeastLengthAndNeverCuts) {
    const struct {
        int64_t number;
        const char* expected;
    } cases[] = {{0, "00"}, {10, "0A"}, {255, "FF"}, {4096, "1000"}, {0x6B, "6B"}};
    for (const auto& c : cases) {
        EXPECT_EQ(HexString(c.number, 2), c.expected) << c.number;
    }
}

TEST(HexTest, HexDumpGivesTwoUpperCaseDigitsPerByteWithoutSeparators) {
    EXPECT_EQ(HexDump(""), "");
    EXPECT_EQ(HexDump("\x71\x6B\x0D"), "716B0D");
    // The length is passed because a plain literal would end at its leading zero byte.
    EXPECT_EQ(HexDump(std::string("\x00\xFF\x80", 3)), "00FF80");
}

TEST(HexTest, HexAddressHasAPrefixAndAtLeastTheDigitsAsked) {
    EXPECT_EQ(hexAddress(0xF7C0), "0xF7C0");
    EXPECT_EQ(hexAddress(0x40), "0x0040");
    EXPECT_EQ(hexAddress(0x1FFFFF, 6), "0x1FFFFF");
    EXPECT_EQ(hexAddress(0x200000, 4), "0x200000");
}

}  // namespace
}  // namespace kelvarin::testing
