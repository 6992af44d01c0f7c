#pragma once

#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTimer>
#include <cstdint>
#include <optional>

#include "core/DeviceText.h"
#include "platform/Window.h"

namespace kelvarin {

// Past this many characters the oldest lines are dropped, down to
// kLogKeptCharacters: a monitor left running for days must not grow without
// bound, and dropping a megabyte at a time keeps the cost off the appends.
inline constexpr int kLogCapCharacters = 4 * 1024 * 1024;
inline constexpr int kLogKeptCharacters = 3 * 1024 * 1024;

// The log view `Rich`: plain text only, so nothing from the device or a file
// is ever taken for markup, shown as DeviceText shows it. Positions count the
// document's characters (UTF-16 units) with a line end as CR LF, two
// characters, in every length and position the core sees; text() is what is
// shown, in UTF-8, with CR LF line ends.
class QtLogView : public QPlainTextEdit, public LogView {
    Q_OBJECT
  public:
    explicit QtLogView(QWidget* parent = nullptr);

    std::string text() const override;
    int32_t length() const override;
    void append(std::string_view text) override;
    void setSelStart(int32_t position) override;
    // Paints at once when a line was ended since the last paint (a few times a
    // period); other text (progress marks, the device's stream) waits for the
    // next frame, so that a long line is not laid out again on every append.
    void refresh() override;

    // Puts text and caret waiting for the next frame into the document now.
    void flushPending();
    // Puts everything on the screen before returning; the lines logged next
    // are painted at once again.
    void paintNow();

  signals:
    // A character typed while the view has the focus, before the view takes it.
    void characterTyped(int code);

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void paint();
    bool takeLinePaint();
    void dropOldLines();
    int documentPosition(int32_t position) const;

    DeviceText deviceText_;
    QElapsedTimer sinceFrame_;
    QElapsedTimer sinceLinePeriod_;
    int linePaints_ = 0;
    QTimer flushTimer_;
    QString pending_;            // appended, not yet in the document
    int64_t pendingLength_ = 0;  // its length as the core counts it
    bool unpaintedLineEnd_ = false;
    std::optional<int32_t> pendingCaret_;
};

}  // namespace kelvarin
