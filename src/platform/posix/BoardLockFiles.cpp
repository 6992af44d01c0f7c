#include "platform/BoardLockFiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace kelvarin::board_lock_files {

namespace {

constexpr size_t kLongestHolderText = 256;

// Where every process of the machine looks: the folder of the system's own device locks when
// anyone may write there, else /tmp.
std::string lockFolder() {
    for (const char* folder : {"/run/lock", "/var/lock"}) {
        struct stat info {};
        if (stat(folder, &info) == 0 && S_ISDIR(info.st_mode) && access(folder, W_OK) == 0) {
            return folder;
        }
    }
    return "/tmp";
}

int openLockFile(const std::string& path) {
    // Never through a link: the folder may be shared with everyone.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) {
        // Another user's process must be able to write its name when it holds the board.
        fchmod(fd, 0666);
        return fd;
    }
    if (errno == EACCES) {
        return open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    }
    return -1;
}

std::string contentOf(int fd) {
    std::string text(kLongestHolderText, '\0');
    const ssize_t got = pread(fd, text.data(), text.size(), 0);
    text.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return text;
}

}  // namespace

// The device number, not its name: a by-id link, its tty and a copied node are one device.
std::optional<std::string> deviceKey(const std::string& port) {
    struct stat info {};
    if (port.empty() || stat(port.c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) {
        return std::nullopt;
    }
    return "tty-" + std::to_string(major(info.st_rdev)) + "-" + std::to_string(minor(info.st_rdev));
}

Attempt lockExclusive(const std::string& key) {
    const int fd = openLockFile(lockFolder() + "/kelvarin-" + key + ".lock");
    if (fd < 0) {
        return {};
    }
    int result = 0;
    do {
        result = flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result == 0) {
        return {.handle = fd};
    }
    const bool held = errno == EWOULDBLOCK;
    Attempt attempt{.heldElsewhere = held, .holderText = held ? contentOf(fd) : std::string()};
    close(fd);
    return attempt;
}

void writeHolder(Handle handle, const std::string& text) {
    const int fd = static_cast<int>(handle);
    if (ftruncate(fd, 0) == 0) {
        [[maybe_unused]] const ssize_t written = pwrite(fd, text.data(), text.size(), 0);
    }
}

// The file stays: removing it could let two processes lock two files of one name.
void unlock(Handle handle) {
    close(static_cast<int>(handle));
}

long processId() {
    return static_cast<long>(getpid());
}

bool isParent(long pid) {
    return pid == static_cast<long>(getppid());
}

std::optional<std::string> environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

std::vector<std::string> commandLine() {
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    size_t start = 0;
    while (start < all.size()) {
        const size_t end = all.find('\0', start);
        arguments.push_back(all.substr(start, end - start));
        start = end == std::string::npos ? all.size() : end + 1;
    }
    return arguments;
}

}  // namespace kelvarin::board_lock_files
