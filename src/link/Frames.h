#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "link/ByteIo.h"

namespace kelvarin {

// What travels on the wire between the tool and the boot loader.
namespace wire {
inline const std::string kQueryRequest = "@q";                      // asks for "k" + version
inline const std::string kUpdateRequest = std::string("@\x11", 2);  // starts an update
inline constexpr uint8_t kFrameHeader1 = 0x0A;                      // every host frame
inline constexpr uint8_t kFrameHeader2 = 0x07;
inline constexpr uint8_t kAddressTag = 0x01;   // address frame: tag, lo, hi, block length
inline constexpr uint8_t kChecksumTag = 0x02;  // checksum frame: tag, lo, hi
inline constexpr uint8_t kEndTag = 0x80;       // end frame: the image is complete
inline constexpr int kBlockSize = 64;
inline constexpr int kDataFrameBytes = 8;
inline constexpr int kStatusIndex = 2;          // third data byte of a reply frame
inline constexpr uint8_t kLowestReject = 0xF0;  // status 0xF0-0xFF rejects a block
inline constexpr size_t kMaxPayload = 253;      // what the length byte can describe
}  // namespace wire

// Writes one host frame carrying `payload`. A payload too long for the length
// byte is not sent: it would put a frame on the wire that the device misreads.
void SendFrame(ByteIo& io, std::string_view payload);

// The device's reply frame rejects the block when its status byte is 0xF0-0xFF.
bool replyRejects(std::string_view replyData);

}  // namespace kelvarin
