/*
 * Turns a station's news, rows and final counts into lines for people, a live table or JSON lines.
 * News reaches a view through tell, free text through say and the current rows through show; each
 * view uses what suits its output. The views share one CommandLog, so the log file gets the same
 * event lines whichever is in use, progress and results excepted. The table is built in steps:
 * pick the rows that fit, word their cells, share out the width, then cut and pad. The summary
 * needs no view and reads the Station itself.
 */
#include "fleet/StationView.h"

#include <algorithm>
#include <filesystem>

#include "report/CommandLog.h"
#include "report/ExitStatus.h"

namespace kelvarin {

namespace {

using Kind = StationNews::Kind;

std::string adapterWords(const SystemPort& adapter) {
    const std::string name = adapterName(adapter);
    return name.empty() ? "appeared" : "appeared (" + oneLine(name) + ")";
}

// What a line for people says of the news, after "kelvarin: PORT: ".
std::string forPeople(const StationNews& news) {
    const UpdateOutcome& o = news.outcome;
    switch (news.kind) {
        case Kind::Appeared:
            return adapterWords(news.adapter);
        case Kind::Greeted:
            return o.firmwareVersion.empty() ? "greeted"
                                             : "greeted, firmware " + oneLine(o.firmwareVersion);
        // Never shown: LineView::tell returns before it gets here, and recordOnly skips progress
        // too.
        case Kind::Progress:
            return "";
        case Kind::Result:
            return (o.exitStatus == kExitDone ? "done: " : "FAILED: ") + oneLine(o.message);
        case Kind::Left:
            return "the board has gone";
        case Kind::Gone:
            return "removed";
    }
    return "";
}

JsonObject asJson(const StationNews& news) {
    // Indexed by the number of the Kind, so the names must stand in the order Kind declares its
    // values. A kind added there needs its name at the same place here, or events get the wrong
    // name or the read runs past the end.
    static constexpr const char* kEvents[] = {"appeared", "greeted", "progress",
                                              "result",   "left",    "gone"};
    JsonObject line = jsonEvent(kEvents[static_cast<int>(news.kind)], "station");
    line.text("port", news.port);
    const UpdateOutcome& o = news.outcome;
    const SystemPort& a = news.adapter;
    switch (news.kind) {
        case Kind::Appeared:
            line.textOrNull("byId", nonEmpty(a.byId))
                .textOrNull("serialNumber", nonEmpty(a.serialNumber))
                .textOrNull("vid", jsonId(a.vendorId))
                .textOrNull("pid", jsonId(a.productId));
            break;
        case Kind::Greeted:
            line.textOrNull("firmwareVersion", nonEmpty(o.firmwareVersion));
            break;
        case Kind::Progress:
            addCounts(line, o);
            break;
        case Kind::Result:
            addResult(line, o);
            break;
        // These two carry no more than the event's name and its port.
        case Kind::Left:
        case Kind::Gone:
            break;
    }
    return line;
}

// Lines for people on stderr, and in the log file. A result's line is in the log file already:
// its worker's own.
class LineView : public StationView {
  public:
    LineView(CommandLog& log, std::FILE* people) : log_(log), people_(people) {}
    void tell(const StationNews& news) override {
        if (news.kind == Kind::Progress) {
            return;
        }
        const std::string line = "kelvarin: " + oneLine(news.port) + ": " + forPeople(news) + "\n";
        printAndRecord(people_, line, news.kind == Kind::Result ? nullptr : log_.file());
    }
    // A line may name a file, whose name may hold anything.
    void say(const std::string& line) override {
        log_.print(people_, "kelvarin: " + oneLine(line) + "\n");
    }
    void show(const std::vector<StationRow>&, const StationCounts&) override {}

  protected:
    // For views that show news in their own way but still owe the log file its lines. Results are
    // left out because the worker has logged them already.
    void recordOnly(const StationNews& news) {
        if (news.kind != Kind::Progress && news.kind != Kind::Result) {
            log_.record("kelvarin: " + oneLine(news.port) + ": " + forPeople(news) + "\n");
        }
    }

    CommandLog& log_;
    std::FILE* people_;
};

// News goes to the JSON stream and the log file, not to people; what the station says still
// reaches people through the inherited say.
class JsonView : public LineView {
  public:
    JsonView(CommandLog& log, std::FILE* people, std::FILE* json)
        : LineView(log, people), json_(json) {}
    void tell(const StationNews& news) override {
        recordOnly(news);
        const std::string line = asJson(news).line();
        std::fwrite(line.data(), 1, line.size(), json_);
        // Flushed line by line, so that a reader on a pipe gets each event as it happens. It also
        // makes a closed stdout show up at once in the error flag that runStationLoop tests after
        // every event.
        std::fflush(json_);
    }

  private:
    std::FILE* json_;
};

// The live table: a row a board, then the count, redrawn in place. A line the station says
// goes above it.
class TableView : public LineView {
  public:
    using LineView::LineView;
    void tell(const StationNews& news) override { recordOnly(news); }
    void say(const std::string& line) override {
        // The order matters: the old block is wiped, the line is printed where it stood, and the
        // block is drawn again below. Nothing passes the rows here, so the lines kept from the
        // last show are reused.
        std::fputs(block_.clear(size()).c_str(), people_);
        LineView::say(line);
        std::fputs(block_.frame(lines_, size()).c_str(), people_);
        std::fflush(people_);
    }
    void show(const std::vector<StationRow>& rows, const StationCounts& counts) override {
        lines_ = stationTableLines(rows, counts, size());
        std::fputs(block_.frame(lines_, size()).c_str(), people_);
        std::fflush(people_);
    }

  private:
    // Only stderr is asked for its real size, anew at each call; another stream gets the default
    // one.
    TerminalSize size() const { return people_ == stderr ? stderrSize() : TerminalSize{}; }

    RedrawnBlock block_;
    std::vector<std::string> lines_;
};

bool atWork(const StationRow& row) {
    return row.state == BoardState::Greeting || row.state == BoardState::Updating ||
           row.state == BoardState::Stopping;
}

struct TableRow {
    std::string port, name, state;  // as shown
};

// The name columns' widths; a name column of 0 is left out.
struct ColumnWidths {
    size_t port = 4;
    size_t name = 4;
};

constexpr size_t kGap = 2;  // between columns
// The state's room: "updating 100%" and "waiting (removed)" whole; a longer one (a failure's
// reason) is cut at its end. On a narrow terminal it takes at most two thirds of the line.
constexpr size_t kStateRoom = 17;
// Narrower than this, a name tells too little: the adapter's column gives way to the port's.
constexpr size_t kNarrowestName = 12;
constexpr const char* kEllipsis = "\u2026";

// `text` in at most `columns`: its middle gives way to an ellipsis, and its end, which tells
// boards apart (a serial number, a port's number), stays.
std::string middleShortened(const std::string& text, size_t columns) {
    const size_t has = columnsOf(text);
    if (has <= columns) {
        return text;
    }
    if (columns == 0) {
        return {};
    }
    // One column is the ellipsis; a third of the rest goes to the head and what remains to the
    // tail. For 20 columns of text cut to 10: head 3, tail 6, and 3 + 1 + 6 = 10.
    const size_t head = (columns - 1) / 3;
    const size_t tail = columns - 1 - head;
    // Columns are not bytes: the length in bytes of the first has - tail columns is where the tail
    // starts. has is greater than tail here, so the subtraction cannot wrap.
    return firstColumns(text, head) + kEllipsis +
           text.substr(firstColumns(text, has - tail).size());
}

// Widths that keep port, name, state and the two gaps within `usable`. With usable 79, port 30,
// name 40 and state 17, the 91 columns wanted are too many: room is 60, the name gets 28 and the
// port keeps its 30.
ColumnWidths fitColumns(const std::vector<TableRow>& table, size_t usable) {
    ColumnWidths wanted;
    size_t state = 0;
    for (const TableRow& row : table) {
        wanted.port = std::max(wanted.port, columnsOf(row.port));
        wanted.name = std::max(wanted.name, columnsOf(row.name));
        state = std::max(state, columnsOf(row.state));
    }
    // Capped before the names are measured against it, so one long failure reason cannot squeeze
    // every row's names.
    state = std::min({state, kStateRoom, usable * 2 / 3});
    if (wanted.port + kGap + wanted.name + kGap + state <= usable) {
        return wanted;
    }
    const size_t room = usable > state + kGap ? usable - state - kGap : 0;  // for the names
    if (room < 2 * kNarrowestName + kGap) {
        // With usable 39 and state 17, room is 20, under the 26 that two names of 12 and their gap
        // need: the port gets all 20. It is never 0, even when the state leaves no room.
        return {.port = std::max<size_t>(room, 1), .name = 0};
    }
    // The adapter's name gives way first: the port is what the worker was given.
    const size_t name = std::min(
        wanted.name, std::max(kNarrowestName, room - kGap - std::min(wanted.port, room - kGap)));
    return {.port = std::min(wanted.port, room - kGap - name), .name = name};
}

// `text` must already fit in `columns`: the subtraction is unsigned and would wrap to a huge count
// of spaces. tableLine keeps to this by shortening to the same width first.
std::string padded(const std::string& text, size_t columns) {
    return text + std::string(columns - columnsOf(text) + kGap, ' ');
}

std::string tableLine(const TableRow& row, const ColumnWidths& widths) {
    std::string line = padded(middleShortened(row.port, widths.port), widths.port);
    if (widths.name > 0) {
        line += padded(middleShortened(row.name, widths.name), widths.name);
    }
    return line + row.state;
}

}  // namespace

StationViewKind stationViewKind(bool json) {
    // --json is looked at first, so no table is drawn beside JSON lines even when stderr is a
    // terminal.
    return json                  ? StationViewKind::Json
           : stderrMovesCursor() ? StationViewKind::Table
                                 : StationViewKind::Lines;
}

std::unique_ptr<StationView> makeStationView(StationViewKind kind, CommandLog& log,
                                             std::FILE* people, std::FILE* json) {
    switch (kind) {
        case StationViewKind::Json:
            return std::make_unique<JsonView>(log, people, json);
        case StationViewKind::Table:
            return std::make_unique<TableView>(log, people);
        case StationViewKind::Lines:
            break;
    }
    return std::make_unique<LineView>(log, people);
}

// A by-id path gives its last part, so /dev/serial/by-id/usb-FTDI_1 becomes usb-FTDI_1. The result
// may be empty and is not cleaned for display: callers pass it through oneLine.
std::string adapterName(const SystemPort& port) {
    if (!port.byId.empty()) {
        return std::filesystem::path(port.byId).filename().string();
    }
    return port.serialNumber;
}

std::string countLine(const StationCounts& counts) {
    const std::string unopenable =
        counts.unopenable > 0 ? ", " + std::to_string(counts.unopenable) + " could not be opened"
                              : "";
    return "boards: " + std::to_string(counts.done) + " done, " + std::to_string(counts.failed) +
           " failed" + unopenable;
}

std::vector<std::string> stationTableLines(const std::vector<StationRow>& rows,
                                           const StationCounts& counts, TerminalSize terminal) {
    // Below the rows: the count, and the cursor's row.
    std::vector<bool> working;
    for (const StationRow& row : rows) {
        working.push_back(atWork(row));
    }
    const std::vector<size_t> shown =
        rowsInView(working, static_cast<size_t>(std::max(terminal.rows - 2, 1)));
    std::vector<TableRow> table;
    for (const size_t i : shown) {
        table.push_back(
            {oneLine(rows[i].port), oneLine(adapterName(rows[i].adapter)), stateWords(rows[i])});
    }
    // The block cuts its lines a column short of the width.
    const size_t usable = static_cast<size_t>(std::max(terminal.columns - 1, 1));
    // Measured over the shown rows alone: a long name on a hidden row takes no width from the
    // others.
    const ColumnWidths widths = fitColumns(table, usable);
    std::vector<std::string> lines;
    for (const TableRow& row : table) {
        lines.push_back(tableLine(row, widths));
    }
    if (shown.size() < rows.size()) {
        lines.push_back(notShownLine(rows.size() - shown.size()));
    }
    lines.push_back(countLine(counts));
    return lines;
}

void printStationSummary(const Station& station, bool json, CommandLog& log, std::FILE* people) {
    const StationCounts counts = station.counts();
    const int status = station.exitStatus();
    std::string text = countLine(counts) + "\n";
    std::vector<JsonObject> ports;
    for (const StationRow& row : station.rows()) {
        text += "  " + oneLine(row.port) + ": " + std::to_string(row.done) + " done, " +
                std::to_string(row.failed) + " failed\n";
        ports.push_back(JsonObject()
                            .text("port", row.port)
                            .number("boardsDone", row.done)
                            .number("boardsFailed", row.failed));
    }
    if (station.recordFailure()) {
        text += "kelvarin: " + oneLine(station.recordFailure()->description) + "\n";
    }
    // Adds the reason in words when too few boards were done; without --expect there is nothing to
    // compare.
    if (counts.expected && counts.done < *counts.expected) {
        text += "kelvarin: " + std::to_string(counts.done) + " of " +
                std::to_string(*counts.expected) + " expected boards were updated\n";
    }
    log.print(people, text);
    // Goes to stdout whatever `people` is. runStationLoop passes stderr for `people` in this case,
    // which keeps the text out of the JSON stream.
    if (json) {
        JsonObject line = jsonEvent("summary", "station");
        line.outcome(status)
            .number("boardsDone", counts.done)
            .number("boardsFailed", counts.failed)
            .objects("ports", ports);
        // This key and "expected" are left out when they do not apply, so a reader of the line
        // must not count on them.
        if (counts.unopenable > 0) {
            line.number("portsUnopenable", counts.unopenable);
        }
        if (counts.expected) {
            line.number("expected", *counts.expected);
        }
        printJsonLine(line);
    }
}

}  // namespace kelvarin
