#pragma once

#include <cstdint>
#include <string>

namespace kelvarin {

// The values that outlive one event and that more than one unit reads or writes, under their
// given names and widths. A unit's own working state (the transfer's image, block and
// counters) stays in that unit. Byte strings hold one char per byte; compare and sum them as
// unsigned.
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

    // The transfer's state, set to Idle by "new firmware" before it starts one.
    int16_t FlashState = 0;

    // The log.
    int32_t LogCaret = 0;  // caret worked out by the last log append
};

constexpr int16_t kTimerModeTransfer = 20;

}  // namespace kelvarin
