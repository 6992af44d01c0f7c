#pragma once

#include "platform/SettingsStore.h"

namespace kelvarin {

// QSettings, INI format, user scope: on Linux $XDG_CONFIG_HOME/kelvarin/kelvarin.ini.
class QtSettingsStore : public SettingsStore {
  public:
    std::string read(const std::string& app, const std::string& section,
                     const std::string& key) const override;
    void save(const std::string& app, const std::string& section, const std::string& key,
              const std::string& value) override;
};

}  // namespace kelvarin
