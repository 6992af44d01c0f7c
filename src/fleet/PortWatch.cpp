/*
 * Lists the serial ports that match given patterns, or the USB ports when there are none, and
 * tells when a board on one device comes or goes. list() keeps the devices it found, and
 * foldersToWatch() adds their folders to those of the patterns, so its answer is only as fresh as
 * the last list(). The board watch works on a single-shot timer: a greeting opens the port and
 * sets a time to listen, and listening closes the port and judges whether the board's presence
 * changed.
 */
#include "fleet/PortWatch.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <string_view>

#include "platform/PathPatterns.h"
#include "platform/PortNames.h"

namespace kelvarin {

namespace fs = std::filesystem;

namespace {

// Links are followed, so two names of one device compare equal; a path that cannot be resolved
// stands for itself.
std::string deviceOf(const std::string& path) {
    std::error_code error;
    const fs::path device = fs::canonical(path, error);
    return error ? path : device.string();
}

// A port is a character device (through its links); a file or folder a pattern matches is not.
bool isCharacterDevice(const std::string& path) {
    std::error_code error;
    return fs::is_character_file(path, error);
}

bool hasWildcard(const std::string& text) {
    return text.find_first_of("*?[") != std::string::npos;
}

bool isFolder(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

// The folders in `folder` whose names `wildcard` matches, as glob would.
std::vector<fs::path> matchingFolders(const fs::path& folder, const std::string& wildcard) {
    std::vector<fs::path> found;
    std::error_code error;
    // The error_code forms do not throw: a folder that cannot be opened gives no matches, and a
    // failure midway keeps those found so far.
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        if (path_patterns::nameMatches(wildcard, entry->path().filename().string()) &&
            isFolder(entry->path())) {
            found.push_back(entry->path());
        }
    }
    return found;
}

}  // namespace

std::vector<std::string> patternFolders(const std::vector<std::string>& patterns) {
    std::set<std::string> folders;
    for (const std::string& pattern : patterns) {
        std::error_code error;
        const fs::path folder = fs::absolute(pattern, error).parent_path();
        // The part without wildcards is one folder; each part with some may match several.
        fs::path fixed;
        std::vector<std::string> rest;
        for (const fs::path& part : folder) {
            // After the first part with a wildcard the later ones go to `rest` too, even plain
            // ones, as they hang below folders not yet known.
            if (rest.empty() && !hasWildcard(part.string())) {
                fixed /= part;
            } else {
                rest.push_back(part.string());
            }
        }
        if (!isFolder(fixed)) {
            // Climbs to the nearest folder that exists: for /a/b/c* with only /a there, /a is
            // watched. The root has no relative path, which ends the climb.
            fs::path existing = fixed;
            while (!isFolder(existing) && existing.has_relative_path()) {
                existing = existing.parent_path();
            }
            folders.insert(existing.string());
            continue;
        }
        std::vector<fs::path> reached{fixed};
        for (const std::string& part : rest) {
            std::vector<fs::path> next;
            for (const fs::path& at : reached) {
                if (hasWildcard(part)) {
                    folders.insert(at.string());  // another match may appear here
                    for (fs::path& found : matchingFolders(at, part)) {
                        next.push_back(std::move(found));
                    }
                } else if (isFolder(at / part)) {
                    next.push_back(at / part);
                } else {
                    folders.insert(at.string());  // until it is made
                }
            }
            reached = std::move(next);
        }
        for (const fs::path& at : reached) {
            folders.insert(at.string());
        }
    }
    return {folders.begin(), folders.end()};
}

// COM3, com* and COM1? pass; COM alone and Com3 do not.
bool isComPattern(const std::string& pattern) {
    const bool named = pattern.size() > 3 &&
                       (pattern.compare(0, 3, "COM") == 0 || pattern.compare(0, 3, "com") == 0);
    return named && std::all_of(pattern.begin() + 3, pattern.end(), [](char c) {
               return (c >= '0' && c <= '9') || c == '*' || c == '?';
           });
}

PortWatch::PortWatch(std::vector<std::string> patterns, PortLister lister)
    : patterns_(std::move(patterns)), lister_(std::move(lister)) {}

// Ports come in the order of the patterns, and one that two patterns name appears once for each.
std::vector<ListedPort> PortWatch::matchedPorts() const {
    const std::vector<SystemPort> listed = lister_();
    std::vector<ListedPort> ports;
    for (const std::string& pattern : patterns_) {
        if (portsAreComNames() && isComPattern(pattern)) {
            for (const SystemPort& system : listed) {
                // The prefix is put in upper case, so com7 is compared as COM7.
                if (path_patterns::wildcardMatches("COM" + pattern.substr(3), system.path)) {
                    ports.push_back(
                        {.path = system.path, .device = system.path, .adapter = system});
                }
            }
            continue;
        }
        for (const std::string& path : path_patterns::pathsNamedBy(pattern)) {
            if (!isCharacterDevice(path)) {
                continue;
            }
            ListedPort port{.path = path, .device = deviceOf(path), .adapter = {.path = path}};
            for (const SystemPort& system : listed) {
                // Compared by device and not by name, so a link gets the adapter details of the
                // port it leads to, yet keeps the path the pattern named.
                if (deviceOf(system.path) == port.device) {
                    port.adapter = system;
                    port.adapter.path = path;
                }
            }
            ports.push_back(std::move(port));
        }
    }
    return ports;
}

std::vector<ListedPort> PortWatch::list() {
    if (!patterns_.empty()) {
        std::vector<ListedPort> ports = matchedPorts();
        lastDevices_.clear();
        for (const ListedPort& port : ports) {
            lastDevices_.push_back(port.device);
        }
        return ports;
    }
    std::vector<ListedPort> ports;
    for (const SystemPort& port : lister_()) {
        if (isUsbPort(port)) {
            ports.push_back({.path = port.path, .device = deviceOf(port.path), .adapter = port});
        }
    }
    return ports;
}

std::vector<std::string> PortWatch::foldersToWatch() const {
    if (patterns_.empty()) {
        return {};
    }
    const std::vector<std::string> named = patternFolders(patterns_);
    std::set<std::string> folders(named.begin(), named.end());
    for (const std::string& device : lastDevices_) {
        // A matched link may lead to a device in another folder, which the patterns alone would
        // not name.
        folders.insert(fs::path(device).parent_path().string());
    }
    return {folders.begin(), folders.end()};
}

// The first greeting waits one kPeriod. A board taken as present has the full kGoneAfter from now
// to answer; with NoBoard the watch starts as left, so the first answer reports an arrival.
BoardWatch::BoardWatch(std::string device, StationHands::WatchFrom from, Clock& clock)
    : device_(std::move(device)),
      clock_(clock),
      nextGreeting_(clock.now() + kPeriod),
      lastAnswer_(clock.now()),
      left_(from == StationHands::WatchFrom::NoBoard) {
    nextDue_.setSingleShot(true);
    nextDue_.setTimerType(Qt::PreciseTimer);
    connect(&nextDue_, &QTimer::timeout, this, &BoardWatch::catchUp);
    waitForNextDue(clock.now());
}

// Listening goes first: when both are due, it closes the port before the greeting opens it again.
// The next greeting counts from now, not from the time missed, so a late wake-up sends one
// greeting and no burst.
void BoardWatch::catchUp() {
    const std::chrono::milliseconds now = clock_.now();
    if (listenAt_ && now >= *listenAt_) {
        listenAt_.reset();
        listen(now);
    }
    if (now >= nextGreeting_) {
        nextGreeting_ = now + kPeriod;
        greet(now);
    }
    waitForNextDue(now);
}

void BoardWatch::waitForNextDue(std::chrono::milliseconds now) {
    const std::chrono::milliseconds due =
        listenAt_ ? std::min(*listenAt_, nextGreeting_) : nextGreeting_;
    // A time already past gives 0, which fires as soon as the event loop gets to it.
    nextDue_.start(std::max(due - now, std::chrono::milliseconds{0}));
}

// The port is open only from a greeting to the end of its answer window: between greetings
// another program (a test step on the same fixture) may use it.
void BoardWatch::greet(std::chrono::milliseconds now) {
    if (port_.open(device_, LineSettings{})) {
        return;  // not there now, or in use: silence, as long as it lasts
    }
    port_.read();  // whatever waited is no answer to this greeting
    sendGreeting(port_);
    listenAt_ = now + kAnswerWindow;
}

void BoardWatch::listen(std::chrono::milliseconds now) {
    const bool answered = answersGreeting(port_.read());
    // Closed before either signal goes out, so a slot called directly finds the port free.
    port_.close();
    if (answered) {
        lastAnswer_ = now;
        if (left_) {
            // Changed before the signal, so each arrival is told once and code called from it sees
            // the new state.
            left_ = false;
            emit boardArrived();
        }
        return;
    }
    // One missed answer is not enough: the silence must reach kGoneAfter since the last answer,
    // and left_ keeps it from being told again.
    if (!left_ && now - lastAnswer_ >= kGoneAfter) {
        left_ = true;
        emit boardLeft();
    }
}

}  // namespace kelvarin
