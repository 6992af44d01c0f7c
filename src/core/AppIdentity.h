#pragma once

#include "platform/SettingsStore.h"

namespace kelvarin {

// The program's name as people see it: window and message box titles.
inline constexpr const char* kAppTitle = "Kelvarin";
// The section of the settings store that holds the remembered choices.
inline constexpr const char* kSettingsSection = "InitValues";

}  // namespace kelvarin
