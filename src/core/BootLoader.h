#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelvarin {

// The program flash the boot loader writes: addresses 0x0000 to 0xF7FF.
inline constexpr int32_t kFlashSize = 0xF800;
// The image goes to the device in blocks of this size; blank blocks are skipped.
inline constexpr int kBlockSize = 64;
// What erased flash holds, and what the image holds where the HEX file places nothing.
inline constexpr char kErasedByte = '\xFF';

// The blocks an update sends: those holding a byte other than kErasedByte.
inline int countNonBlankBlocks(std::string_view image) {
    int blocks = 0;
    for (size_t offset = 0; offset < image.size(); offset += kBlockSize) {
        blocks += image.substr(offset, kBlockSize).find_first_not_of(kErasedByte) !=
                  std::string_view::npos;
    }
    return blocks;
}

// What travels on the wire between the tool and the boot loader.
namespace wire {
inline const std::string kQueryRequest = "@q";                      // asks for "k" + version
inline const std::string kUpdateRequest = std::string("@\x11", 2);  // starts an update
inline constexpr uint8_t kFrameHeader1 = 0x0A;                      // every host frame
inline constexpr uint8_t kFrameHeader2 = 0x07;
inline constexpr uint8_t kAddressTag = 0x01;   // address frame: tag, lo, hi, block length
inline constexpr uint8_t kChecksumTag = 0x02;  // checksum frame: tag, lo, hi
inline constexpr uint8_t kEndTag = 0x80;       // end frame: the image is complete
inline constexpr int kDataFrameBytes = 8;
inline constexpr int kStatusIndex = 2;          // third data byte of a reply frame
inline constexpr uint8_t kLowestReject = 0xF0;  // status 0xF0-0xFF rejects a block
inline constexpr size_t kMaxPayload = 253;      // what the length byte can describe
}  // namespace wire

}  // namespace kelvarin
