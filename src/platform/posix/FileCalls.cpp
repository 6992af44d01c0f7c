/*
 * Thin wrappers over the POSIX and C stdio calls for files, each turning the system's way of
 * failing into a plain return value. Descriptors and streams that are handed out belong to the
 * caller, who closes them.
 */
#include "platform/FileCalls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace kelvarin::files {

std::FILE* open(const std::string& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
}

std::FILE* createExclusive(const std::string& path) {
    // The "x" makes the call fail when the path already exists, so an existing file is never
    // truncated.
    return std::fopen(path.c_str(), "wbx");
}

int openAppending(const std::string& path, bool readable) {
    const int access = readable ? O_RDWR : O_WRONLY;
    // O_APPEND moves to the file's current end before each write, and the process's umask narrows
    // 0666.
    return ::open(path.c_str(), access | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
}

void closeDescriptor(int fd) {
    ::close(fd);
}

int64_t regularSize(int fd) {
    struct stat status {};
    // Only a regular file has a size to report here: a pipe, device or directory gives -1, like a
    // failed call.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        return -1;
    }
    return status.st_size;
}

bool byteAt(int fd, int64_t offset, char& byte) {
    // Reads without moving the descriptor's offset; at or past the end nothing is read, so the
    // result is false.
    return ::pread(fd, &byte, 1, offset) == 1;
}

int64_t writeSome(int fd, const void* data, size_t size) {
    // May write fewer bytes than asked, so the caller has to go on with the rest; -1 leaves the
    // reason in errno.
    return ::write(fd, data, size);
}

bool truncateTo(int fd, int64_t size) {
    return ::ftruncate(fd, size) == 0;
}

int syncToDisk(int fd) {
    // EINVAL and ENOTSUP say that this kind of file cannot be synced, which counts as success.
    if (::fsync(fd) != 0 && errno != EINVAL && errno != ENOTSUP) {
        return errno;
    }
    return 0;
}

PathNow whatPathNames(const std::string& path, int fd) {
    struct stat open {};
    struct stat named {};
    if (::fstat(fd, &open) != 0) {
        return PathNow::CannotTell;
    }
    if (::stat(path.c_str(), &named) != 0) {
        return errno == ENOENT || errno == ENOTDIR ? PathNow::Nothing : PathNow::CannotTell;
    }
    // An inode number is unique only within its device, so both must agree.
    const bool same = open.st_dev == named.st_dev && open.st_ino == named.st_ino;
    return same ? PathNow::TheOpenFile : PathNow::AnotherFile;
}

std::string resolvedPath(const std::string& path) {
    // Given a null buffer, realpath allocates the result with malloc, hence the free below.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        return {};
    }
    std::string text = resolved;
    std::free(resolved);
    return text;
}

std::string hostName() {
    char name[HOST_NAME_MAX + 1] = {};
    // The last byte is kept out of the call and stays zero, so a cut-off name is still terminated.
    return ::gethostname(name, sizeof name - 1) == 0 ? name : "";
}

int descriptorOf(std::FILE* file) {
    return ::fileno(file);
}

bool usesWindowsPaths() {
    return false;
}

}  // namespace kelvarin::files
