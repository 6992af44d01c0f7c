#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/Session.h"

namespace kelvarin {

// A wait is bounded by a count of empty polls: `timeout` units of this many.
inline constexpr int32_t kEmptyPollsPerUnit = 10000;
// Every caller waits 5 units: 50,000 empty polls.
inline constexpr int32_t kReadTimeout = 5;

// Every byte exchanged with the device passes through here and the receive
// buffer `SerBuffer`.
class ByteIo {
  public:
    explicit ByteIo(Session& session) : s_(session) {}

    // Sends the bytes as they are, as one burst.
    void WriteBuf(std::string_view bytes);
    // Waits for `length` bytes, giving up after timeout x 10,000 empty polls.
    std::string ReadWait(int32_t length, int32_t timeout);
    // ReadWait, and while what arrived may still be coming in pieces, on until the line has been
    // quiet for `quietPolls` empty polls: a text cut by the end of the wait is read whole.
    std::string readWhole(int32_t length, int32_t timeout, int64_t quietPolls);
    // One poll; at most `length` bytes.
    std::string ReadNoWait(int32_t length);
    // Logs and discards whatever is pending.
    void Flush();

    // One poll of the port into SerBuffer (it also sends what was written);
    // false when it brought nothing.
    bool poll();
    // Polls for as long as `emptyPolls` empty polls last, or until the port closes: what
    // arrives meanwhile waits in SerBuffer.
    void watchLine(int64_t emptyPolls);
    // Polls into SerBuffer until the line has been quiet for `quietPolls` empty polls in a row,
    // the port closes, `mostPolls` polls (empty ones counted as for a wait) have been made, or
    // `enough` says of the pending bytes that they are all that was awaited.
    void waitUntilQuiet(int64_t quietPolls, int64_t mostPolls,
                        const std::function<bool(std::string_view)>& enough = nullptr);
    // Received bytes not yet taken, oldest first.
    const std::string& pending() const { return s_.state.SerBuffer; }
    // The first `length` pending bytes, without a poll.
    std::string takeFront(int32_t length);

  private:
    // Polls until `enough` says so or `limit` empty polls have been counted. The time the port
    // waits for bytes counts as the empty polls it stands for, so that a wait keeps the length
    // of its polls without holding the processor.
    template <typename Enough>
    void pollUntil(int64_t limit, Enough enough);

    Session& s_;
};

}  // namespace kelvarin
