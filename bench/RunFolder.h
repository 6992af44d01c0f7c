#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace kelvarin::bench {

// A folder of this run's own under the system's temporary folder, removed when the run ends:
// two runs at once share no file.
class RunFolder {
  public:
    explicit RunFolder(const std::string& prefix) {
        std::string name = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (::mkdtemp(name.data()) == nullptr) {
            std::perror(name.c_str());
            std::exit(2);
        }
        path_ = name;
    }
    ~RunFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

    // The programs this run starts keep their settings and their temp.bin here.
    void holdFilesOfProgramsStarted() const {
        setenv("XDG_CONFIG_HOME", (path_ / "config").c_str(), 1);
        std::filesystem::current_path(path_);
    }

  private:
    std::filesystem::path path_;
};

}  // namespace kelvarin::bench
