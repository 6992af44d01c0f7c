#pragma once

#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTimer>
#include <optional>

#include "platform/Window.h"

namespace kelvarin {

// The log view `Rich`: plain text only, so nothing from the device or a file
// is ever taken for markup. Line ends count as CR LF, two characters, in
// every length and position the core sees.
class QtLogView : public QPlainTextEdit, public LogView {
    Q_OBJECT
  public:
    explicit QtLogView(QWidget* parent = nullptr);

    std::string text() const override;
    int32_t length() const override;
    void append(std::string_view text) override;
    void setSelStart(int32_t position) override;
    void refresh() override;

    // Puts text and caret waiting for the next frame into the document now.
    void flushPending();

  signals:
    // A character typed while the view has the focus, before the view takes it.
    void characterTyped(int code);

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    QString displayText(std::string_view text);
    int documentPosition(int32_t position) const;

    QElapsedTimer sinceRepaint_;
    QTimer flushTimer_;
    QString pending_;            // appended, not yet in the document
    int32_t pendingLength_ = 0;  // its length as the core counts it
    std::optional<int32_t> pendingCaret_;
    bool pendingLineFeed_ = false;  // a CR ended the last append; swallow a following LF
};

// How a byte is shown: printable as itself; other control bytes and 0 as the
// Unicode control pictures (U+2400..U+241F, U+2421 for DEL).
QChar visibleCharacter(unsigned char byte);

}  // namespace kelvarin
