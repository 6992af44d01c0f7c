/*
 * Computes a CRC-32 byte by byte, through a table built at compile time.
 */
#include "core/Crc32.h"

#include <array>

namespace kelvarin {

namespace {
constexpr uint32_t kReflectedPolynomial = 0xEDB88320;

constexpr std::array<uint32_t, 256> makeTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t entry = 0; entry < table.size(); ++entry) {
        uint32_t value = entry;
        for (int bit = 0; bit < 8; ++bit) {
            value = (value & 1) != 0 ? (value >> 1) ^ kReflectedPolynomial : value >> 1;
        }
        table[entry] = value;
    }
    return table;
}
constexpr std::array<uint32_t, 256> kTable = makeTable();
}  // namespace

// Empty input gives 0, as the two inversions cancel out.
uint32_t crc32(std::string_view bytes) {
    uint32_t crc = 0xFFFFFFFF;
    for (const unsigned char byte : bytes) {
        // One lookup replaces the eight shift steps that makeTable ran for this index.
        crc = kTable[(crc ^ byte) & 0xFF] ^ (crc >> 8);
    }
    return crc ^ 0xFFFFFFFF;
}

}  // namespace kelvarin
