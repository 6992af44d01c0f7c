#pragma once

#include "platform/SettingsStore.h"

namespace kelvarin {

// QSettings, INI format, user scope: on Linux $XDG_CONFIG_HOME/kelvarin/kelvarin.ini.
class QtSettingsStore : public SettingsStore {
  public:
    // A read-only store takes saves without writing: the command line uses the
    // window's stored choices and leaves them as the window made them.
    enum class Access { ReadWrite, ReadOnly };
    explicit QtSettingsStore(Access access = Access::ReadWrite) : access_(access) {}

    std::string read(const std::string& app, const std::string& section,
                     const std::string& key) const override;
    MaybeError save(const std::string& app, const std::string& section, const std::string& key,
                    const std::string& value) override;

  private:
    Access access_;
};

}  // namespace kelvarin
