#include "platform/FileCalls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace kelvarin::files {

std::FILE* open(const std::string& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
}

std::FILE* createExclusive(const std::string& path) {
    return std::fopen(path.c_str(), "wbx");
}

int openAppending(const std::string& path, bool readable) {
    const int access = readable ? O_RDWR : O_WRONLY;
    return ::open(path.c_str(), access | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
}

void closeDescriptor(int fd) {
    ::close(fd);
}

int64_t regularSize(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        return -1;
    }
    return status.st_size;
}

bool byteAt(int fd, int64_t offset, char& byte) {
    return ::pread(fd, &byte, 1, offset) == 1;
}

int64_t writeSome(int fd, const void* data, size_t size) {
    return ::write(fd, data, size);
}

bool truncateTo(int fd, int64_t size) {
    return ::ftruncate(fd, size) == 0;
}

int syncToDisk(int fd) {
    if (::fsync(fd) != 0 && errno != EINVAL && errno != ENOTSUP) {
        return errno;
    }
    return 0;
}

std::string hostName() {
    char name[HOST_NAME_MAX + 1] = {};
    return ::gethostname(name, sizeof name - 1) == 0 ? name : "";
}

int descriptorOf(std::FILE* file) {
    return ::fileno(file);
}

bool usesWindowsPaths() {
    return false;
}

}  // namespace kelvarin::files
