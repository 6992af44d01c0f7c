/*
 * Feeds raw bytes through DeviceText and compares the text that comes out: printable UTF-8 passes
 * unchanged, line ends become LF, and other controls, malformed bytes, separators and
 * noncharacters become visible marks. The stream keeps state between pieces, because a character
 * or a CR LF may be split across them, so finish() has to come last to give up what is still held.
 * The table fixes exact results for chosen inputs, while the second test runs through every pair
 * of bytes and checks only properties of the result.
 */
#include "core/DeviceText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvarin::testing {
namespace {

struct ShownCase {
    const char* name;
    std::vector<std::string> pieces;  // appended in turn to one stream
    std::string shown;
};

// One DeviceText takes all the pieces: "\xC3" followed by "\xA9" becomes é only because the same
// object sees both.
std::string showAll(const std::vector<std::string>& pieces) {
    DeviceText text;
    std::string shown;
    for (const std::string& piece : pieces) {
        shown += text.show(piece);
    }
    return shown + text.finish();
}

TEST(DeviceTextTest, ShowsPrintableTextAsItIsAndEverythingElseAsAMark) {
    using namespace std::string_literals;
    // Some literals are split because a hex escape takes in every hex digit after it: "\x9B2J"
    // would read the 2 as part of the number. The s suffix keeps the leading zero byte, where a
    // plain C string would end.
    const ShownCase cases[] = {
        {"ascii and markup", {"<b>bold</b> &amp; ok"}, "<b>bold</b> &amp; ok"},
        {"printable utf-8", {"josé € \xC2\xA0 ✓ 𝄞"}, "josé € \xC2\xA0 ✓ 𝄞"},
        {"tab", {"a\tb"}, "a\tb"},
        {"line ends", {"a\r\nb\rc\nd\n\re"}, "a\nb\nc\nd\n\ne"},
        {"CR LF across pieces", {"a\r", "\nb"}, "a\nb"},
        {"C0 and DEL", {"\x00\x01\x1B[2J\x1F\x7F"s}, "␀␁␛[2J␟␡"},
        {"C1 encoded: CSI",
         {"\xC2\x9B"
          "2J"},
         "⟨9B⟩2J"},
        {"C1 encoded: window title",
         {"\xC2\x9D"
          "0;title\xC2\x9C"},
         "⟨9D⟩0;title⟨9C⟩"},
        {"C1 encoded: range ends", {"\xC2\x80\xC2\x9F\xC2\xA0"}, "⟨80⟩⟨9F⟩\xC2\xA0"},
        {"C1 raw",
         {"\x9B"
          "2J\x9D"
          "0;t\x9C\x80"},
         "⟨9B⟩2J⟨9D⟩0;t⟨9C⟩⟨80⟩"},
        {"latin-1", {"caf\xE9 \xFF\xFE"}, "caf⟨E9⟩ ⟨FF⟩⟨FE⟩"},
        {"overlong", {"\xC0\xAF\xE0\x80\xAF"}, "⟨C0⟩⟨AF⟩⟨E0⟩⟨80⟩⟨AF⟩"},
        {"surrogate", {"\xED\xA0\x80"}, "⟨ED⟩⟨A0⟩⟨80⟩"},
        {"above U+10FFFF", {"\xF4\x90\x80\x80\xF5"}, "⟨F4⟩⟨90⟩⟨80⟩⟨80⟩⟨F5⟩"},
        {"cut short by other text", {"\xE2\x82x"}, "⟨E2⟩⟨82⟩x"},
        {"separators",
         {"a\xE2\x80\xA8"
          "b\xE2\x80\xA9"
          "c"},
         "a⟨2028⟩b⟨2029⟩c"},
        {"noncharacters", {"\xEF\xB7\x90\xEF\xBF\xBE\xF4\x8F\xBF\xBF"}, "⟨FDD0⟩⟨FFFE⟩⟨10FFFF⟩"},
        {"character across pieces", {"jos\xC3", "\xA9", "\xF0\x9D", "\x84", "\x9E"}, "josé𝄞"},
        {"C1 across pieces",
         {"\xC2",
          "\x9B"
          "2J"},
         "⟨9B⟩2J"},
        {"cut character then other text", {"\xC3", "x"}, "⟨C3⟩x"},
        {"cut character then a line end", {"\xE2\x82", "\r\n"}, "⟨E2⟩⟨82⟩\n"},
        {"cut character at the end", {"caf\xE9"}, "caf⟨E9⟩"},
        {"empty pieces", {"a\r", "", "\n", "\xC3", "", "\xA9"}, "a\né"},
    };
    for (const ShownCase& c : cases) {
        EXPECT_EQ(showAll(c.pieces), c.shown) << c.name;
    }
}

// Whatever arrives, what is shown holds nothing a terminal obeys: no C0
// control but LF and tab, no DEL, no C1 control, only UTF-8; so showing it
// again changes nothing.
TEST(DeviceTextTest, NoPairOfBytesShowsAsSomethingATerminalObeys) {
    for (int first = 0; first < 256; ++first) {
        for (int second = 0; second < 256; ++second) {
            // The space puts ordinary text after the pair, so a character begun by the second byte
            // is cut short by it.
            const std::string bytes{static_cast<char>(first), static_cast<char>(second), ' '};
            const std::string shown = showAll({bytes});
            for (size_t i = 0; i < shown.size(); ++i) {
                const auto byte = static_cast<unsigned char>(shown[i]);
                ASSERT_FALSE((byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7F)
                    << std::hex << first << " " << second;
                // In UTF-8 the C1 controls are C2 followed by 80 to 9F. C2 A0, the no-break space,
                // is printable and may stay.
                ASSERT_FALSE(byte == 0xC2 && i + 1 < shown.size() &&
                             static_cast<unsigned char>(shown[i + 1]) < 0xA0)
                    << std::hex << first << " " << second;
            }
            ASSERT_EQ(showAll({shown}), shown) << std::hex << first << " " << second;
        }
    }
}

}  // namespace
}  // namespace kelvarin::testing
