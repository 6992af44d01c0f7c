#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/JsonLines.h"
#include "platform/SystemPorts.h"

namespace kelvarin {

class CommandLog;

// A port's row as a station shows it.
struct StationRow {
    std::string port;
    std::string name;   // the by-id link's name, else the USB serial number, else ""
    std::string state;  // waiting, greeting, updating N%, done, FAILED: reason, removed
};

// What a station shows as it works: on a terminal a live table, elsewhere a line per event on
// stderr, with --json a JSON line per event on stdout. Every event line for people also goes to
// the log file.
class StationView {
  public:
    virtual ~StationView() = default;

    // One event of one port, for people ("greeted, firmware 1.07"), and as JSON. The line for
    // people goes to the log file unless `recorded` says it is there already (a worker's own
    // result line).
    virtual void event(const std::string& port, const std::string& forPeople,
                       const JsonObject& json, bool recorded = false) = 0;
    // The progress of a running update: JSON lines only, at most every 100 ms a port.
    virtual void progress(const JsonObject& json) = 0;
    // The rows and the running count changed.
    virtual void show(const std::vector<StationRow>& rows, const std::string& count) = 0;
    // Before the summary: the table, if any, stays as it was last drawn.
    virtual void finish() = 0;

    // The view for this run: JSON lines with `json`, a table on a terminal that can move its
    // cursor, else lines.
    static std::unique_ptr<StationView> make(bool json, CommandLog& log);
};

// The row's second column: what names the board's adapter.
std::string adapterName(const SystemPort& port);

}  // namespace kelvarin
