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

class QtTimer;

// `timer` ticks as soon as bytes arrive, where the port tells of arrivals.
void tickWhenBytesArrive(SystemSerialControl& port, QtTimer& timer);

// For a process that a signal ends: the driver's settings of the one open port as they were
// found. Async-signal-safe; nothing where the opening changes none.
void restorePortAfterSignal();

}  // namespace kelvarin
