#include "app/PortSelection.h"

#include <string>

namespace kelvarin {

namespace {
constexpr const char* kComPortKey = "ComPort";
constexpr int kMenuPorts = 4;
}  // namespace

MenuItem& PortSelection::item(int portNumber) {
    MenuItem* items[kMenuPorts] = {&s_.window.Comm_1, &s_.window.Comm_2, &s_.window.Comm_3,
                                   &s_.window.Comm_4};
    return *items[portNumber - 1];
}

void PortSelection::clickComm(int portNumber) {
    if (portNumber < 1 || portNumber > kMenuPorts) {
        return;
    }
    s_.state.PortNumber = static_cast<int16_t>(portNumber);
    s_.log.LogPrint("communication on COM" + std::to_string(portNumber) + ":");
    for (int n = 1; n <= kMenuPorts; ++n) {
        item(n).setChecked(n == portNumber);
    }
    s_.saveInitValue(kComPortKey, std::to_string(s_.state.PortNumber));
}

void PortSelection::restore() {
    s_.state.ComPortSetting = s_.settings.read(kSettingsApp, kSettingsSection, kComPortKey);
    for (int n = 1; n <= kMenuPorts; ++n) {
        if (s_.state.ComPortSetting == std::to_string(n)) {
            clickComm(n);
            return;
        }
    }
}

}  // namespace kelvarin
