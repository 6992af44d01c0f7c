#pragma once

#include "core/AppIdentity.h"
#include "core/AppState.h"
#include "core/LogConsole.h"
#include "platform/Clock.h"
#include "platform/SerialControl.h"
#include "platform/SettingsStore.h"
#include "platform/Window.h"

namespace kelvarin {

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

    // Stores an InitValues entry. A failed save is told once a run: the
    // choices then live only until the program ends.
    void saveInitValue(const std::string& key, const std::string& value) {
        const MaybeError failure = settings.save(kSettingsApp, kSettingsSection, key, value);
        if (failure && !settingsFailureTold_) {
            settingsFailureTold_ = true;
            log.LogPrint("settings not saved: " + failure->description +
                         " (choices are remembered until the program ends)");
        }
    }

    AppState state;
    SerialControl& MSComm1;
    WindowParts window;
    SettingsStore& settings;
    Clock& clock;
    LogConsole log;

  private:
    bool settingsFailureTold_ = false;
};

}  // namespace kelvarin
