#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

// The few file calls that differ between POSIX and Windows, on UTF-8 paths: on Windows a path
// with letters outside the ANSI code page ("C:\Users\Zoë\fw ü.hex") opens only through the
// wide calls.
namespace kelvarin::files {

// std::fopen on a UTF-8 path.
std::FILE* open(const std::string& path, const char* mode);
// A new file for writing ("wb"), never one that exists, a planted link included: nothing and
// errno EEXIST when the name is taken.
std::FILE* createExclusive(const std::string& path);
// A UTF-8 path as std::filesystem takes it; a plain std::string would be read in the ANSI
// code page on Windows.
std::filesystem::path pathOf(const std::string& utf8);

// A descriptor that appends, created when missing, not inherited by children; readable too when
// `readable` and the system allows. -1 and errno on failure.
int openAppending(const std::string& path, bool readable);
void closeDescriptor(int fd);
// The size of a regular file behind `fd`; -1 when it is not one (a pipe, a terminal).
int64_t regularSize(int fd);
// The byte at `offset`, without moving where appends go; false when it cannot be read.
bool byteAt(int fd, int64_t offset, char& byte);
// -1 and errno on failure, as write(2).
int64_t writeSome(int fd, const void* data, size_t size);
bool truncateTo(int fd, int64_t size);
// 0, or the errno of a failure; a descriptor that cannot be synced (a pipe) is not a failure.
int syncToDisk(int fd);

// What a path names now, next to the file open on `fd`: a file rotated away (moved, or deleted)
// leaves its path to another file or to nothing, while the descriptor still writes to the old one.
enum class PathNow {
    TheOpenFile,
    AnotherFile,
    Nothing,
    CannotTell,  // the path cannot be looked at (no access to its folder): keep what is open
};
PathNow whatPathNames(const std::string& path, int fd);

// The path with every link followed, as the system opens it; "" when it cannot be resolved.
// Its bytes are the system's, whatever they are: a name that is not UTF-8 stays as it is.
std::string resolvedPath(const std::string& path);

std::string hostName();

// The descriptor under a stream, for the calls above.
int descriptorOf(std::FILE* file);
// Whether paths follow Windows' rules ('\' and '/' separate, "C:\" is a root).
bool usesWindowsPaths();

}  // namespace kelvarin::files
