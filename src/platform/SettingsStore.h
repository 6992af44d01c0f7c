#pragma once

#include <string>

#include "platform/Error.h"

namespace kelvarin {

// The application name every stored value is filed under.
inline constexpr const char* kSettingsApp = "kelvarin";

// Per-user text values addressed by application, section and key.
class SettingsStore {
  public:
    virtual ~SettingsStore() = default;

    // The stored text, or empty text when nothing is stored. Never fails.
    virtual std::string read(const std::string& app, const std::string& section,
                             const std::string& key) const = 0;
    // Why the value could not be stored (a read-only or full folder), if it could not.
    virtual MaybeError save(const std::string& app, const std::string& section,
                            const std::string& key, const std::string& value) = 0;
};

}  // namespace kelvarin
