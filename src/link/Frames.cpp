/*
 * Builds outgoing host frames and judges the status byte of replies.
 */
#include "link/Frames.h"

namespace kelvarin {

void SendFrame(ByteIo& io, std::string_view payload) {
    if (payload.size() > wire::kMaxPayload) {
        return;
    }
    std::string frame;
    frame.reserve(payload.size() + 3);
    // The length counts both header bytes but not itself: a 3-byte payload gives 5, six bytes in
    // all.
    frame += static_cast<char>(payload.size() + 2);
    frame += static_cast<char>(wire::kFrameHeader1);
    frame += static_cast<char>(wire::kFrameHeader2);
    frame += payload;
    io.WriteBuf(frame);
}

// A reply too short to hold a status byte counts as not rejected.
bool replyRejects(std::string_view replyData) {
    return replyData.size() > static_cast<size_t>(wire::kStatusIndex) &&
           static_cast<uint8_t>(replyData[wire::kStatusIndex]) >= wire::kLowestReject;
}

}  // namespace kelvarin
