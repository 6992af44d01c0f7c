#pragma once

#include "app/AppState.h"
#include "app/LogConsole.h"
#include "platform/Clock.h"
#include "platform/SerialControl.h"
#include "platform/SettingsStore.h"
#include "platform/Window.h"

namespace kelvarin {

inline constexpr const char* kSettingsApp = "kelvarin";
inline constexpr const char* kSettingsSection = "InitValues";

// The one shared record and the platform objects every unit works through,
// as the operations of a single window would.
struct Session {
    Session(SerialControl& serial, WindowParts windowParts, SettingsStore& store, Clock& timeSource)
        : MSComm1(serial),
          window(windowParts),
          settings(store),
          clock(timeSource),
          log(window.Rich, state.LogCaret) {}

    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    AppState state;
    SerialControl& MSComm1;
    WindowParts window;
    SettingsStore& settings;
    Clock& clock;
    LogConsole log;
};

}  // namespace kelvarin
