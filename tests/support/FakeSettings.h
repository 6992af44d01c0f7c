/*
 * Keeps settings in memory for tests: saves land in one map keyed by application, section and key,
 * and reads look there, giving an empty string for a missing key. A test can fill or inspect the
 * map directly, or make saves fail.
 */
#pragma once

#include <map>
#include <string>
#include <tuple>

#include "platform/SettingsStore.h"

namespace kelvarin::testing {

class MemorySettings : public SettingsStore {
  public:
    std::string read(const std::string& app, const std::string& section,
                     const std::string& key) const override {
        const auto found = values.find({app, section, key});
        return found == values.end() ? std::string() : found->second;
    }
    MaybeError save(const std::string& app, const std::string& section, const std::string& key,
                    const std::string& value) override {
        // Counted before the failure check, so a refused save counts too but leaves the old value.
        ++saves;
        if (failSaves) {
            return failSaves;
        }
        values[{app, section, key}] = value;
        return std::nullopt;
    }

    std::string initValue(const std::string& key) const {
        return read("kelvarin", "InitValues", key);
    }
    // Bypasses save(), so it leaves the count alone and works while saves fail.
    void setInitValue(const std::string& key, const std::string& value) {
        values[{"kelvarin", "InitValues", key}] = value;
    }

    std::map<std::tuple<std::string, std::string, std::string>, std::string> values;
    int saves = 0;
    MaybeError failSaves;
};

}  // namespace kelvarin::testing
