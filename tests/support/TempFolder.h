/*
 * Gives a test its own empty directory under the system's temporary folder and deletes it,
 * contents included, on destruction.
 */
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

namespace kelvarin::testing {

// A fresh folder for the running test, removed when the object goes.
class TempFolder {
  public:
    explicit TempFolder(const std::string& prefix) {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // A parameterized test's name holds a slash, which would nest folders: "Sends/3" becomes
        // "Sends_3".
        std::replace(name.begin(), name.end(), '/', '_');
        static int made = 0;
        path_ =
            std::filesystem::temp_directory_path() /
            (prefix + "-" + std::to_string(getpid()) + "-" + std::to_string(++made) + "-" + name);
        // An earlier process with the same pid may have left this folder behind.
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() {
        // The error_code overload reports failure without throwing, which a destructor must not
        // do.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

}  // namespace kelvarin::testing
