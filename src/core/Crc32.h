#pragma once

#include <cstdint>
#include <string_view>

namespace kelvarin {

// The CRC-32 of zip, PNG and Ethernet (polynomial 0x04C11DB7, reflected, all ones in and
// out), so that any common tool (`crc32`, `rhash --crc32`) gives the same figure for an image.
uint32_t crc32(std::string_view bytes);

}  // namespace kelvarin
