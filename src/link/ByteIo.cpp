/*
 * Moves bytes between the port and SerBuffer. Reads append whatever the port has to the buffer and
 * then take from its front, so surplus bytes stay for the next read. A wait that runs out returns
 * what there is, so callers must check the length.
 */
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

// A negative length counts as 0, and a short buffer gives up all it has.
std::string ByteIo::takeFront(int32_t length) {
    std::string& buffer = s_.state.SerBuffer;
    const size_t count = std::min(buffer.size(), static_cast<size_t>(std::max(length, 0)));
    std::string front = buffer.substr(0, count);
    buffer.erase(0, count);
    return front;
}

template <typename Enough>
void ByteIo::pollUntil(int64_t limit, Enough enough) {
    // The port is polled at least once, even with a limit of 0. Each wait is offered only the
    // empty polls still left.
    int64_t emptyPolls = 0;
    do {
        if (!poll()) {
            emptyPolls += s_.MSComm1.waitForBytes(limit - emptyPolls);
        }
    } while (!enough() && emptyPolls < limit);
}

std::string ByteIo::ReadWait(int32_t length, int32_t timeout) {
    // Widened before multiplying, since a large timeout would overflow 32 bits.
    const int64_t pollLimit = static_cast<int64_t>(timeout) * kEmptyPollsPerUnit;
    pollUntil(pollLimit, [&] { return static_cast<int64_t>(s_.state.SerBuffer.size()) >= length; });
    return takeFront(length);
}

std::string ByteIo::readWhole(int32_t length, int32_t timeout, int64_t quietPolls) {
    const int64_t limit = static_cast<int64_t>(timeout) * kEmptyPollsPerUnit;
    const std::string& buffer = s_.state.SerBuffer;
    int64_t emptyPolls = 0;
    int64_t quiet = 0;
    const auto waiting = [&] {
        if (static_cast<int64_t>(buffer.size()) >= length) {
            return false;
        }
        // Past the limit, only a partly filled buffer keeps the wait going, and each arrival
        // restarts its quiet count.
        return emptyPolls < limit || (!buffer.empty() && quiet < quietPolls);
    };
    do {
        if (poll()) {
            quiet = 0;
            continue;
        }
        const int64_t waited =
            s_.MSComm1.waitForBytes(emptyPolls < limit ? limit - emptyPolls : quietPolls - quiet);
        emptyPolls += waited;
        quiet += waited;
    } while (waiting());
    return takeFront(length);
}

void ByteIo::waitUntilQuiet(int64_t quietPolls, int64_t mostPolls,
                            const std::function<bool(std::string_view)>& enough) {
    int64_t quiet = 0;
    int64_t made = 0;
    while (quiet < quietPolls && made < mostPolls && s_.MSComm1.isOpen() &&
           !(enough && enough(s_.state.SerBuffer))) {
        if (poll()) {
            quiet = 0;
            // A poll that brings bytes counts as one, so a line that never falls quiet still
            // reaches mostPolls.
            ++made;
            continue;
        }
        const int64_t waited = s_.MSComm1.waitForBytes(quietPolls - quiet);
        quiet += waited;
        made += waited;
    }
}

void ByteIo::watchLine(int64_t emptyPolls) {
    pollUntil(emptyPolls, [this] { return !s_.MSComm1.isOpen(); });
}

std::string ByteIo::ReadNoWait(int32_t length) {
    poll();
    return takeFront(length);
}

void ByteIo::Flush() {
    // Polls first, so that bytes still held by the port are discarded too.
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
