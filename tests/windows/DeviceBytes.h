#pragma once

// The simulated device's wire, as the Win32 port's tests and benchmark speak it; written out
// here on purpose rather than taken from the product's link layer, which is not under test.

#include <cstdint>
#include <string>

namespace kelvarin::testing {

inline const std::string kQueryRequest = "@q";
inline const std::string kUpdateRequest{"@\x11", 2};

// The reply frame to an update request (address 0) or to a block.
inline std::string replyFrame(uint16_t address, uint8_t status = 0x00) {
    return {'\x03', static_cast<char>(address & 0xFF), static_cast<char>(address >> 8),
            static_cast<char>(status)};
}

// One 64-byte block as it goes out: address frame, eight data frames, checksum frame; 101 bytes.
inline std::string blockFrames(uint16_t address, uint8_t seed) {
    std::string frames = {'\x06',
                          '\x0A',
                          '\x07',
                          '\x01',
                          static_cast<char>(address & 0xFF),
                          static_cast<char>(address >> 8),
                          '\x40'};
    unsigned sum = 0;
    for (int frame = 0; frame < 8; ++frame) {
        frames += std::string{'\x0A', '\x0A', '\x07'};
        for (int i = 0; i < 8; ++i) {
            const auto byte = static_cast<uint8_t>(seed + frame * 8 + i);
            sum += byte;
            frames += static_cast<char>(byte);
        }
    }
    frames += std::string{'\x05',
                          '\x0A',
                          '\x07',
                          '\x02',
                          static_cast<char>(sum & 0xFF),
                          static_cast<char>((sum >> 8) & 0xFF)};
    return frames;
}

}  // namespace kelvarin::testing
