#include <gtest/gtest.h>

#include <string>

#include "core/Crc32.h"

namespace kelvarin::testing {
namespace {

// Check values any CRC-32 tool gives for the same bytes.
TEST(Crc32Test, MatchesTheCommonToolsCheckValues) {
    EXPECT_EQ(crc32(""), 0x00000000u);
    EXPECT_EQ(crc32("123456789"), 0xCBF43926u);
    EXPECT_EQ(crc32("The quick brown fox jumps over the lazy dog"), 0x414FA339u);
    EXPECT_EQ(crc32(std::string(0xF800, '\xFF')), 0x86362977u);
}

TEST(Crc32Test, OneChangedBitChangesIt) {
    std::string image(0xF800, '\xFF');
    const uint32_t blank = crc32(image);
    image[0x7C00] = '\xFE';
    EXPECT_NE(crc32(image), blank);
}

}  // namespace
}  // namespace kelvarin::testing
