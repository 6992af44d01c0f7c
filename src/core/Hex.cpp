/*
 * Turns numbers and bytes into upper-case hex text; the byte dump and the address form both go
 * through the one digit loop.
 */
#include "core/Hex.h"

namespace kelvarin {

std::string HexString(int64_t number, int length) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string digits;
    // Unsigned, so that the division reaches 0 for a negative number too: -1 gives sixteen F
    // digits.
    uint64_t value = static_cast<uint64_t>(number);
    do {
        digits.insert(digits.begin(), kDigits[value % 16]);
        value /= 16;
    } while (value != 0);
    if (static_cast<int>(digits.size()) < length) {
        digits.insert(0, static_cast<size_t>(length) - digits.size(), '0');
    }
    return digits;
}

std::string HexDump(std::string_view bytes) {
    std::string dump;
    dump.reserve(bytes.size() * 2);
    for (unsigned char byte : bytes) {
        dump += HexString(byte, 2);
    }
    return dump;
}

std::string hexAddress(uint64_t address, int minDigits) {
    return "0x" + HexString(static_cast<int64_t>(address), minDigits);
}

}  // namespace kelvarin
