/*
 * Shows how a run over several ports is going, in one of three forms that StationView::make picks.
 * Events, progress and changed rows arrive through one interface, and a form leaves out what does
 * not suit it by keeping an empty body. The line form is the base of the other two and holds the
 * log they write to. The table form also remembers how many lines it last drew, so that the next
 * draw can go back over them.
 */
#include "cli/StationView.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "cli/CommandLog.h"
#include "cli/ConsoleWindow.h"

namespace kelvarin {

namespace {

// Asks about stderr, where the table is drawn, so a redirected stdout does not matter. A failed
// call or a width of 0 gives 80.
int terminalWidth() {
    struct winsize size {};
    constexpr int kUsualWidth = 80;
    return ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col
                                                                           : kUsualWidth;
}


// Lines for people on stderr, and in the log file.
class LineView : public StationView {
  public:
    explicit LineView(CommandLog& log) : log_(log) {}
    void event(const std::string& port, const std::string& forPeople, const JsonObject&,
               bool recorded) override {
        // For a line the log already has, no log file is passed on, so that it is not written
        // there twice.
        printAndRecord(stderr, "kelvarin: " + port + ": " + forPeople + "\n",
                       recorded ? nullptr : log_.file());
    }
    void progress(const JsonObject&) override {}
    void show(const std::vector<StationRow>&, const std::string&) override {}
    void finish() override {}

  protected:
    CommandLog& log_;
};

// Keeps the empty show() of LineView, so no table mixes with the JSON lines.
class JsonView : public LineView {
  public:
    using LineView::LineView;
    void event(const std::string& port, const std::string& forPeople, const JsonObject& json,
               bool recorded) override {
        if (!recorded) {
            log_.record("kelvarin: " + port + ": " + forPeople + "\n");
        }
        printJsonLine(json);
    }
    void progress(const JsonObject& json) override { printJsonLine(json); }
};

// The live table: a row a port, then the count, redrawn in place.
class TableView : public LineView {
  public:
    using LineView::LineView;
    // Prints nothing: a line put between two draws would move the cursor off the place show()
    // counts from.
    void event(const std::string& port, const std::string& forPeople, const JsonObject&,
               bool recorded) override {
        if (!recorded) {
            log_.record("kelvarin: " + port + ": " + forPeople + "\n");
        }
    }
    void show(const std::vector<StationRow>& rows, const std::string& count) override {
        std::vector<std::string> lines;
        size_t portWidth = 4, nameWidth = 4;
        for (const StationRow& row : rows) {
            portWidth = std::max(portWidth, row.port.size());
            nameWidth = std::max(nameWidth, row.name.size());
        }
        for (const StationRow& row : rows) {
            // With a longest port of 12 characters, "COM5" gets 12 - 4 + 2 = 10 spaces. The widths
            // are maxima over the same rows, so the subtraction cannot go below zero.
            lines.push_back(row.port + std::string(portWidth - row.port.size() + 2, ' ') +
                            row.name + std::string(nameWidth - row.name.size() + 2, ' ') +
                            row.state);
        }
        lines.push_back(count);
        // The last draw left the cursor just under the table, so going up drawn_ lines reaches its
        // first row. Nothing is sent on the first draw, as terminals take a count of 0 as 1.
        std::string text = drawn_ > 0 ? "\x1b[" + std::to_string(drawn_) + "A" : "";
        // One column less than the terminal has, 79 of 80, to keep a line from wrapping: a wrapped
        // line takes two rows, and the next move up would stop short.
        const size_t width = static_cast<size_t>(std::max(terminalWidth() - 1, 20));
        for (std::string& line : lines) {
            if (line.size() > width) {
                line.resize(width);
            }
            text += "\r\x1b[2K" + line + "\n";
        }
        // Rows of ports gone from the table are wiped.
        for (int extra = static_cast<int>(lines.size()); extra < drawn_; ++extra) {
            text += "\r\x1b[2K\n";
        }
        // Brings the cursor back over the wiped rows: after a draw of 5 lines, one of 3 wipes 2
        // and goes up 2, to sit just under the count again.
        const int below = std::max(drawn_ - static_cast<int>(lines.size()), 0);
        if (below > 0) {
            text += "\x1b[" + std::to_string(below) + "A";
        }
        drawn_ = static_cast<int>(lines.size());
        std::fputs(text.c_str(), stderr);
        std::fflush(stderr);
    }

  private:
    // Lines of the last draw, the count's own included; 0 until the first draw.
    int drawn_ = 0;
};

}  // namespace

// JSON is asked about first, so --json on a terminal gives no table. The view keeps a reference to
// the log, which must outlive it.
std::unique_ptr<StationView> StationView::make(bool json, CommandLog& log) {
    if (json) {
        return std::make_unique<JsonView>(log);
    }
    if (stderrMovesCursor()) {
        return std::make_unique<TableView>(log);
    }
    return std::make_unique<LineView>(log);
}

std::string adapterName(const SystemPort& port) {
    if (!port.byId.empty()) {
        return std::filesystem::path(port.byId).filename().string();
    }
    return port.serialNumber;
}

}  // namespace kelvarin
