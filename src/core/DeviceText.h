#pragma once

#include <string>
#include <string_view>

namespace kelvarin {

// Turns CR LF, a lone CR and a lone LF into one LF, also across pieces of text.
class LineEndFolder {
  public:
    std::string fold(std::string_view text);

  private:
    bool pendingCarriageReturn_ = false;
};

// How text for the log is shown, in the window and on a terminal alike: as
// UTF-8 in which nothing can drive a terminal, nor break a line where the text
// has no line end. Printable UTF-8 and tab stay as they are; line ends become
// LF; the other C0 controls and DEL become their control pictures (U+2400 + b,
// U+2421). C1 controls, UTF-8 encoded or as raw bytes, show as their code in
// angle brackets ("⟨9B⟩"), as do bytes that are not UTF-8 ("⟨E9⟩"), line and
// paragraph separators and noncharacters ("⟨2028⟩").
//
// One object per stream, fed its pieces in order: a character cut between two
// pieces is shown whole with the second.
class DeviceText {
  public:
    std::string show(std::string_view piece);
    // The stream has ended: what is still held is shown as marks.
    std::string finish();

  private:
    LineEndFolder lineEnds_;
    std::string held_;  // the start of a character cut off at the end of the last piece
};

// A name (a path, an adapter's) as one line of a log, a table or a terminal shows it: line ends
// and tabs as control pictures (␊, ␍, ␉), the rest as DeviceText shows it (⟨FF⟩ for a byte that
// is not UTF-8).
std::string shownOnOneLine(std::string_view text);

}  // namespace kelvarin
