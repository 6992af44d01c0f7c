#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The system's side of a board's lock: what names a device, and an exclusive lock on a file
// named after it that dies with its process.
namespace kelvarin::board_lock_files {

// A name for the device `port` leads to, the same whatever name of it was given; nothing when it
// leads to no device.
std::optional<std::string> deviceKey(const std::string& port);

using Handle = intptr_t;

// Braced defaults: a designated initializer may leave out any member without a warning.
struct Attempt {
    std::optional<Handle> handle{};  // locked
    bool heldElsewhere{false};       // another process holds it
    std::string holderText{};        // what that one wrote in the file
};
Attempt lockExclusive(const std::string& key);
// The holder's text, for those who find the board held.
void writeHolder(Handle handle, const std::string& text);
void unlock(Handle handle);

long processId();
bool isParent(long pid);
std::optional<std::string> environmentValue(const char* name);
// This process's arguments, the program first, as UTF-8.
std::vector<std::string> commandLine();

}  // namespace kelvarin::board_lock_files
