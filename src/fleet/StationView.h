#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "fleet/Station.h"
#include "report/JsonLines.h"
#include "report/Terminal.h"

namespace kelvarin {

class CommandLog;

// How a station shows what it does: a live table on a terminal that can move its cursor, else
// a line per event on stderr; with --json a JSON line per event on stdout. The lines for people
// go to the log file too. Whatever came from a device, an adapter or a file is shown through
// oneLine (lines, table) or as a JSON string: none of it reaches the terminal as it came.
enum class StationViewKind { Lines, Table, Json };

// The kind for this run: Json with --json, Table when stderr moves its cursor, else Lines.
StationViewKind stationViewKind(bool json);

// `people`: where the lines for people go (stderr); `json`: where JSON lines go (stdout).
std::unique_ptr<StationView> makeStationView(StationViewKind kind, CommandLog& log,
                                             std::FILE* people = stderr, std::FILE* json = stdout);

// The row's second column: what names the board's adapter, as it came from the system.
std::string adapterName(const SystemPort& port);

// The lines a table view draws for a terminal of `terminal` size: a row a board, then the count.
// When they do not fit, the boards at work are kept and the others give way to a line saying
// how many are not shown; the count stays last. On a narrow terminal the names give way in
// their middle, keeping their ends, so that each row's state stays in view.
std::vector<std::string> stationTableLines(const std::vector<StationRow>& rows,
                                           const StationCounts& counts, TerminalSize terminal);

// "boards: 3 done, 1 failed".
std::string countLine(const StationCounts& counts);

// The summary once the station has ended: the count and a line a board for people, on
// `people`; with `json` also the summary line on stdout. Said of `exitStatus`.
void printStationSummary(const Station& station, bool json, CommandLog& log, std::FILE* people);

}  // namespace kelvarin
