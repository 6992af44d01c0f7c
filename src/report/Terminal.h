#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace kelvarin {

class LogFile;

// Text for one line of a table, a log or a terminal: a path, an adapter's name or a device's
// answer may hold line ends, controls or bytes that are not UTF-8, none of which may break the
// line or reach the terminal. They show as control pictures (␊, ␛) and byte codes (⟨E9⟩), as
// the monitor shows a device's text.
std::string oneLine(std::string_view text);

// "4.06": seconds as every line for people shows them.
std::string twoDecimals(double value);

// Characters, as a terminal lines them up, of text oneLine made.
size_t columnsOf(std::string_view text);
// The first `columns` characters of such text, never cutting one in half.
std::string firstColumns(std::string_view text, size_t columns);

// The size of the terminal stderr is, or 80 by 24 when it is none.
struct TerminalSize {
    int columns = 80;
    int rows = 24;
};
TerminalSize stderrSize();

// Whether stderr is a terminal that can move its cursor: not a pipe, not TERM=dumb. Only such a
// terminal gets a display redrawn in place.
bool stderrMovesCursor();

// Which of a block's rows fit in `room` lines, in their order: all when they fit; else, leaving
// one line to say how many are not shown, the rows at work (`atWork`) first, then the latest
// others.
std::vector<size_t> rowsInView(const std::vector<bool>& atWork, size_t room);
// "(3 more ports not shown)".
std::string notShownLine(size_t count);

// Whole lines for people on `stream`, after what stdout holds when that is stderr, and in
// `file` too when there is one.
void printAndRecord(std::FILE* stream, std::string_view text, LogFile* file);

// Lines redrawn in place on a terminal: each draw overwrites the last, lines cut to the width,
// and lines the last draw had beyond this one's wiped. Lines beyond the terminal's height give
// way from the top: what must stay in view goes last. After the terminal changed width, the
// last frame is wiped whole, however many rows its lines now wrap onto.
class RedrawnBlock {
  public:
    // What to write to go from the last frame to `lines`, for a terminal of `size`.
    std::string frame(const std::vector<std::string>& lines, TerminalSize size);
    // Draws on stderr.
    void draw(const std::vector<std::string>& lines);
    // What to write to wipe the last frame and leave the cursor where it began, so that
    // lines printed next take its place; the next frame is drawn below them. `now`: the
    // terminal's size at this moment, when it may have changed since the last frame.
    std::string clear();
    std::string clear(TerminalSize now);

  private:
    // The rows the last frame takes on a terminal `columns` wide: one that narrows wraps
    // each line it holds anew.
    int rowsTakenAt(int columns) const;

    int drawn_ = 0;
    int drawnWidth_ = 0;
    std::vector<size_t> drawnColumns_;
};

}  // namespace kelvarin
