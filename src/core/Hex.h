#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kelvarin {

// `number` in upper-case hex, padded with zeros to `length` digits, never cut.
std::string HexString(int64_t number, int length);
// Two upper-case hex digits per byte, no separators.
std::string HexDump(std::string_view bytes);
// "0x" and at least `minDigits` upper-case hex digits: "0x00F8", "0x1FFFFF".
std::string hexAddress(uint64_t address, int minDigits = 4);

}  // namespace kelvarin
