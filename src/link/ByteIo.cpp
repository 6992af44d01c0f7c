#include "link/ByteIo.h"

#include <algorithm>

#include "core/Hex.h"

namespace kelvarin {

void ByteIo::WriteBuf(std::string_view bytes) {
    if (!bytes.empty()) {
        s_.MSComm1.write(bytes);
    }
}

bool ByteIo::poll() {
    const std::string arrived = s_.MSComm1.read();
    s_.state.SerBuffer += arrived;
    return !arrived.empty();
}

std::string ByteIo::takeFront(int32_t length) {
    std::string& buffer = s_.state.SerBuffer;
    const size_t count = std::min(buffer.size(), static_cast<size_t>(std::max(length, 0)));
    std::string front = buffer.substr(0, count);
    buffer.erase(0, count);
    return front;
}

template <typename Enough>
void ByteIo::pollUntil(int64_t limit, Enough enough) {
    int64_t emptyPolls = 0;
    do {
        if (!poll()) {
            emptyPolls += s_.MSComm1.waitForBytes(limit - emptyPolls);
        }
    } while (!enough() && emptyPolls < limit);
}

std::string ByteIo::ReadWait(int32_t length, int32_t timeout) {
    const int64_t pollLimit = static_cast<int64_t>(timeout) * kEmptyPollsPerUnit;
    pollUntil(pollLimit, [&] { return static_cast<int64_t>(s_.state.SerBuffer.size()) >= length; });
    return takeFront(length);
}

void ByteIo::watchLine(int64_t emptyPolls) {
    pollUntil(emptyPolls, [this] { return !s_.MSComm1.isOpen(); });
}

std::string ByteIo::ReadNoWait(int32_t length) {
    poll();
    return takeFront(length);
}

void ByteIo::Flush() {
    poll();
    std::string& buffer = s_.state.SerBuffer;
    if (buffer.empty()) {
        return;
    }
    s_.log.LogPrint(std::to_string(buffer.size()) + " bytes flushed: ");
    s_.log.LogPrint(HexDump(buffer));
    buffer.clear();
}

}  // namespace kelvarin
