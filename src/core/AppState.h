#pragma once

#include <cstdint>
#include <sstream>
#include <string>

namespace kelvarin {

// The values that outlive one event, under their given names and widths.
// Byte strings hold one char per byte; compare and sum them as unsigned.
struct AppState {
    // Choices: the line and the port of the next opening.
    int32_t BaudRate = 115200;   // line speed of every opening
    int16_t PortNumber = 5;      // COMn used at the next opening
    std::string PortDevicePath;  // a device chosen in place of COMn; empty: COMn
    std::string ComPortSetting;  // stored port choice exactly as read

    // The line: what came in, and how the last connection went.
    std::string SerBuffer;      // received, not yet handed to a reader
    std::string RxData;         // what the last tick took from SerBuffer
    int16_t ConnectResult = 0;  // last connection attempt, 0 = connected

    // Modes: which job the timer serves.
    int16_t TimerMode = 0;  // 20 while a transfer runs
    uint8_t MonitorOn = 0;  // 1 while the serial monitor runs

    // The image being sent and the transfer's place in it.
    std::string FlashImage;      // image built from the HEX file
    int32_t FlashSize = 0;       // 0xF800 once an image was built
    std::istringstream FileNum;  // the image being sent, read block by block
    int32_t FilePos = 0;         // bytes read from the image
    int32_t FileLen = 0;         // length of the image
    int16_t FlashState = 0;      // block transfer state
    int32_t BlockStart = 0;      // offset of the current block
    std::string BlockAddr;       // current block offset, low byte first
    std::string BlockData;       // current 64-byte block
    std::string BlockSum;        // current block sum, low byte first

    // The log.
    int32_t LogCaret = 0;  // caret worked out by the last log append
};

constexpr int16_t kTimerModeTransfer = 20;

}  // namespace kelvarin
