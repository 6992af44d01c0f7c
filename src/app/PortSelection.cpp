/*
 * Keeps the chosen port in the session state, the menu marks and the stored setting together. A
 * click updates all three, and restoring a stored choice goes through the same click methods.
 */
#include "app/PortSelection.h"

#include <string_view>

namespace kelvarin {

namespace {
constexpr const char* kComPortKey = "ComPort";
constexpr int kMenuPorts = 4;
// A stored choice that names a device rather than COMn.
constexpr std::string_view kDeviceFolder = "/dev/";
}  // namespace

// Menu numbers start at 1 and are not checked here; callers must stay within 1 to 4.
MenuItem& PortSelection::item(int portNumber) {
    MenuItem* items[kMenuPorts] = {&s_.window.Comm_1, &s_.window.Comm_2, &s_.window.Comm_3,
                                   &s_.window.Comm_4};
    return *items[portNumber - 1];
}

// Marks COMn alone; 0 marks none.
void PortSelection::markComm(int portNumber) {
    for (int n = 1; n <= kMenuPorts; ++n) {
        item(n).setChecked(n == portNumber);
    }
}

void PortSelection::clickComm(int portNumber) {
    if (portNumber < 1 || portNumber > kMenuPorts) {
        return;
    }
    s_.state.PortNumber = static_cast<int16_t>(portNumber);
    // Cleared so that an earlier device path does not linger beside the COM number now chosen.
    s_.state.PortDevicePath.clear();
    s_.log.LogPrint("communication on COM" + std::to_string(portNumber) + ":");
    markComm(portNumber);
    s_.saveInitValue(kComPortKey, std::to_string(s_.state.PortNumber));
}

void PortSelection::clickCommDevice(const std::string& path) {
    if (path.empty()) {
        return;
    }
    s_.state.PortDevicePath = path;
    s_.log.LogPrint("communication on " + path + ":");
    // A device has no COM item, so the marks of all four are removed.
    markComm(0);
    s_.saveInitValue(kComPortKey, path);
}

void PortSelection::readStoredChoice() {
    s_.state.ComPortSetting = s_.settings.read(kSettingsApp, kSettingsSection, kComPortKey);
}

void PortSelection::restore() {
    readStoredChoice();
    const std::string& stored = s_.state.ComPortSetting;
    for (int n = 1; n <= kMenuPorts; ++n) {
        // The whole text must match: "3" selects COM3, while "03", "5" or an empty setting selects
        // no menu item.
        if (stored == std::to_string(n)) {
            clickComm(n);
            return;
        }
    }
    // Kept even when the device is absent now: it may be plugged in later.
    if (stored.size() > kDeviceFolder.size() && stored.starts_with(kDeviceFolder)) {
        clickCommDevice(stored);
    }
}

}  // namespace kelvarin
