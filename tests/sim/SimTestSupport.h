#pragma once

// Host-side bytes and pseudo-terminal helpers for the simulator's tests.

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "sim/DeviceModel.h"

namespace kelvarin::testing {

inline const std::string kQuery = "@q";
inline const std::string kUpdateRequest = "@\x11";

// Bytes from values, for byte strings that hold 0x00.
inline std::string bytes(std::initializer_list<int> values) {
    std::string text;
    for (const int value : values) {
        text += static_cast<char>(value);
    }
    return text;
}

inline std::string frame(std::string_view payload) {
    return std::string{static_cast<char>(payload.size() + 2), '\x0A', '\x07'} +
           std::string(payload);
}

inline int lowByte(unsigned value) {
    return static_cast<int>(value & 0xFF);
}
inline int highByte(unsigned value) {
    return static_cast<int>((value >> 8) & 0xFF);
}

inline std::string addressFrame(unsigned address) {
    return frame(bytes({0x01, lowByte(address), highByte(address), 0x40}));
}
inline std::string checksumFrame(unsigned sum) {
    return frame(bytes({0x02, lowByte(sum), highByte(sum)}));
}
inline std::string endFrame() {
    return frame("\x80");
}

inline unsigned blockSum(std::string_view block) {
    unsigned sum = 0;
    for (const char byte : block) {
        sum += static_cast<std::uint8_t>(byte);
    }
    return sum;
}

inline std::string dataFrames(std::string_view block, int count = sim::kDataFramesPerBlock) {
    std::string bytes;
    for (int i = 0; i < count; ++i) {
        bytes += frame(block.substr(i * sim::kDataFrameBytes, sim::kDataFrameBytes));
    }
    return bytes;
}

// The ten frames of one block, as the host sends them.
inline std::string blockFrames(unsigned address, std::string_view block) {
    return addressFrame(address) + dataFrames(block) + checksumFrame(blockSum(block));
}

inline std::string reply(unsigned address, std::uint8_t status) {
    return bytes({0x03, lowByte(address), highByte(address), status});
}

// 64 bytes that hold frame-like values (0x0A, 0x07, 0x40, 0xFF, 0x00) in varying places.
inline std::string patternBlock(unsigned seed) {
    std::string block(sim::kBlockSize, '\0');
    for (std::size_t i = 0; i < sim::kBlockSize; ++i) {
        block[i] = static_cast<char>((i * 37 + seed * 11) % 256);
    }
    block[3] = '\x0A';
    block[4] = '\x07';
    block[9] = '\x40';
    block[20] = '\xFF';
    return block;
}

// The flash after writing block at address into erased flash.
inline std::string flashWith(unsigned address, const std::string& block) {
    std::string flash(sim::kFlashSize, sim::kErasedByte);
    flash.replace(address, sim::kBlockSize, block);
    return flash;
}

#ifndef _WIN32
// --- Host side of a pseudo-terminal ---

inline int openRawSlave(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return fd;
    }
    termios settings{};
    tcgetattr(fd, &settings);
    cfmakeraw(&settings);
    tcsetattr(fd, TCSANOW, &settings);
    return fd;
}

inline bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Waits until fd has bytes to read; false when the deadline passed first.
inline bool waitReadable(int fd, std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd entry{fd, POLLIN, 0};
    return left.count() > 0 && poll(&entry, 1, static_cast<int>(left.count())) > 0 &&
           (entry.revents & POLLIN) != 0;
}

// Reads until count bytes came or the time-out passed; returns what came.
inline std::string readExactly(int fd, std::size_t count, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string bytes;
    while (bytes.size() < count) {
        if (!waitReadable(fd, deadline)) {
            break;
        }
        char buffer[256];
        const ssize_t got = ::read(fd, buffer, std::min(sizeof buffer, count - bytes.size()));
        if (got <= 0) {
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

// Reads until what came holds text, or the time-out passed; returns what came.
inline std::string readUntil(int fd, std::string_view text, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string bytes;
    while (bytes.find(text) == std::string::npos && waitReadable(fd, deadline)) {
        char buffer[256];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

// What one read on the host side returned, and when.
struct Chunk {
    std::string bytes;
    std::chrono::steady_clock::time_point at;
};

// Reads as a host would, taking whatever has come at each wake-up, until count bytes came or the
// time-out passed.
inline std::vector<Chunk> readChunks(int fd, std::size_t count, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<Chunk> chunks;
    std::size_t total = 0;
    while (total < count) {
        if (!waitReadable(fd, deadline)) {
            break;
        }
        char buffer[4096];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        chunks.push_back(
            {std::string(buffer, static_cast<std::size_t>(got)), std::chrono::steady_clock::now()});
        total += static_cast<std::size_t>(got);
    }
    return chunks;
}

inline std::string joined(const std::vector<Chunk>& chunks) {
    std::string bytes;
    for (const auto& chunk : chunks) {
        bytes += chunk.bytes;
    }
    return bytes;
}

// Everything that arrives within the given time.
inline std::string readFor(int fd, std::chrono::milliseconds duration) {
    return readExactly(fd, static_cast<std::size_t>(-1) / 2, duration);
}

#endif

}  // namespace kelvarin::testing
