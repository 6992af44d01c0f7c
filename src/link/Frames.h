#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/BootLoader.h"
#include "link/ByteIo.h"

namespace kelvarin {

// Writes one host frame carrying `payload`. A payload too long for the length
// byte is not sent: it would put a frame on the wire that the device misreads.
void SendFrame(ByteIo& io, std::string_view payload);

// The device's reply frame rejects the block when its status byte is 0xF0-0xFF.
bool replyRejects(std::string_view replyData);

}  // namespace kelvarin
