#pragma once

#include <cstdint>
#include <sstream>
#include <string>

namespace kelvarin {

// The values that outlive one event, under their given names and widths.
// Byte strings hold one char per byte; compare and sum them as unsigned.
struct AppState {
    std::string SerBuffer;       // received, not yet handed to a reader
    int32_t BaudRate = 115200;   // line speed of every opening
    int32_t LogCaret = 0;        // caret worked out by the last log append
    int16_t PortNumber = 5;      // COMn used at the next opening
    std::string ComPortSetting;  // stored port choice exactly as read
    std::string FlashImage;      // image built from the HEX file
    int32_t FlashSize = 0;       // 0xF800 once an image was built
    std::string BlockAddr;       // current block offset, low byte first
    std::string BlockData;       // current 64-byte block
    std::string BlockSum;        // current block sum, low byte first
    int16_t FlashState = 0;      // block transfer state
    std::istringstream FileNum;  // the image being sent, read block by block
    int32_t BlockStart = 0;      // offset of the current block
    int32_t FilePos = 0;         // bytes read from the image file
    int32_t FileLen = 0;         // length of the image file
    int16_t TimerMode = 0;       // 20 while a transfer runs
    std::string RxData;          // what the last tick took from SerBuffer
    int16_t ConnectResult = 0;   // last connection attempt, 0 = connected
    uint8_t MonitorOn = 0;       // 1 while the serial monitor runs
};

constexpr int16_t kTimerModeTransfer = 20;

}  // namespace kelvarin
