#pragma once

// The serial port the front ends open: QSerialPort's, or on Windows our own Win32 port, whose
// reads work where QSerialPort's do not (Wine on a pseudo-terminal).
#ifdef _WIN32
#include "platform/qt/WinPortControl.h"
#else
#include "platform/qt/QtSerialControl.h"
#endif

namespace kelvarin {
#ifdef _WIN32
using SystemSerialControl = WinPortControl;
#else
using SystemSerialControl = QtSerialControl;
#endif
}  // namespace kelvarin
