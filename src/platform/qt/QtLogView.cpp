/*
 * Shows a stream of bytes as plain text and maps the core's positions, where a line end counts
 * two, to the document's, where it counts one. Appended bytes become display characters at once
 * but wait in a queue until a refresh, the one-shot timer, a key press or a reading of the whole
 * text moves them into the document. A caret position waits the same way and is applied after the
 * text. An append schedules nothing itself; refresh() paints or starts the timer.
 */
#include "platform/qt/QtLogView.h"

#include <QKeyEvent>
#include <QScrollBar>
#include <QTextBlock>

namespace kelvarin {

namespace {
// Laying out and repainting on every progress mark would cost more than the
// transfer itself (a long line of marks is laid out again on each append):
// text reaches the document at most once a frame, which keeps the log live.
constexpr qint64 kRepaintIntervalMs = 30;
constexpr char16_t kControlPictures = 0x2400;
constexpr char16_t kDeletePicture = 0x2421;
}  // namespace

QChar visibleCharacter(unsigned char byte) {
    // Tab stays itself, so it still lays out as a tab; 0x1B becomes U+241B.
    if (byte < 0x20 && byte != '\t') {
        return QChar(static_cast<char16_t>(kControlPictures + byte));
    }
    if (byte == 0x7F) {
        return QChar(kDeletePicture);
    }
    return QChar(static_cast<char16_t>(byte));
}

QtLogView::QtLogView(QWidget* parent) : QPlainTextEdit(parent) {
    setUndoRedoEnabled(false);
    flushTimer_.setSingleShot(true);
    connect(&flushTimer_, &QTimer::timeout, this, [this] {
        flushPending();
        viewport()->update();
        sinceRepaint_.restart();
    });
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // refresh() reads elapsed(), which is undefined on a timer never started.
    sinceRepaint_.start();
}

std::string QtLogView::text() const {
    const_cast<QtLogView*>(this)->flushPending();
    const QString plain = toPlainText();
    std::string bytes;
    // One extra byte per block leaves room for the CR added at each line end.
    bytes.reserve(static_cast<size_t>(plain.size()) + static_cast<size_t>(blockCount()));
    for (QChar c : plain) {
        const char16_t code = c.unicode();
        if (code == u'\n') {
            bytes += "\r\n";
        } else if (code >= kControlPictures && code < kControlPictures + 0x20) {
            bytes += static_cast<char>(code - kControlPictures);
        } else if (code == kDeletePicture) {
            bytes += '\x7F';
        } else {
            bytes += code <= 0xFF ? static_cast<char>(code) : '?';
        }
    }
    return bytes;
}

int32_t QtLogView::length() const {
    // The document counts a line end as one character and has one closing
    // paragraph separator of its own.
    const QTextDocument* doc = document();
    // "ab\ncd" has 6 characters and 2 blocks: 6 - 1 + 2 - 1 = 6, the size of "ab\r\ncd".
    return doc->characterCount() - 1 + doc->blockCount() - 1 + pendingLength_;
}

QString QtLogView::displayText(std::string_view text) {
    QString shown;
    shown.reserve(static_cast<qsizetype>(text.size()));
    for (unsigned char byte : text) {
        // The flag outlives the call, so a CR LF split over two appends still gives one line end,
        // while LF LF gives two.
        const bool swallow = pendingLineFeed_ && byte == '\n';
        pendingLineFeed_ = byte == '\r';
        if (swallow) {
            continue;
        }
        shown += (byte == '\r' || byte == '\n') ? QChar(u'\n') : visibleCharacter(byte);
    }
    return shown;
}

void QtLogView::append(std::string_view text) {
    const QString shown = displayText(text);
    pending_ += shown;
    pendingLength_ += static_cast<int32_t>(shown.size() + shown.count(QChar(u'\n')));
}

void QtLogView::flushPending() {
    if (pending_.isEmpty() && !pendingCaret_) {
        return;
    }
    // Text goes in before the caret, whose position may lie in it. documentPosition() also needs
    // pendingLength_ back at 0, since length() counts it.
    if (!pending_.isEmpty()) {
        QTextCursor end(document());
        end.movePosition(QTextCursor::End);
        end.insertText(pending_);
        pending_.clear();
        pendingLength_ = 0;
    }
    if (pendingCaret_) {
        QTextCursor caret = textCursor();
        caret.setPosition(documentPosition(*pendingCaret_));
        setTextCursor(caret);
        ensureCursorVisible();
        pendingCaret_.reset();
    }
}

int QtLogView::documentPosition(int32_t position) const {
    const QTextDocument* doc = document();
    const int documentEnd = doc->characterCount() - 1;
    if (position >= length()) {
        return documentEnd;
    }
    if (position <= 0) {
        return 0;
    }
    // Before block b the core counts b more characters than the document.
    QTextBlock block = doc->findBlock(std::min(position, documentEnd));
    // The core's position is never below the document's, so the walk only goes back. In "ab\ncd"
    // position 4 gives 3, the "c"; position 3, between CR and LF, steps back to the first block
    // and is cut to 2, its end.
    while (block.isValid() && block.position() + block.blockNumber() > position) {
        block = block.previous();
    }
    const int inBlock = position - (block.position() + block.blockNumber());
    return block.position() + std::min(inBlock, block.length() - 1);
}

void QtLogView::setSelStart(int32_t position) {
    pendingCaret_ = position;
}

void QtLogView::refresh() {
    // repaint() paints at once, even while the caller keeps the event loop from running. A call 12
    // ms after the last paint arms the timer for the other 18.
    if (sinceRepaint_.elapsed() >= kRepaintIntervalMs) {
        flushPending();
        viewport()->repaint();
        sinceRepaint_.restart();
    } else if (!flushTimer_.isActive()) {
        flushTimer_.start(static_cast<int>(kRepaintIntervalMs - sinceRepaint_.elapsed()));
    }
}

void QtLogView::keyPressEvent(QKeyEvent* event) {
    // The key must act on a document that already holds the waiting text and caret.
    flushPending();
    const QString typed = event->text();
    if (typed.size() == 1) {
        emit characterTyped(typed.at(0).unicode());
    }
    QPlainTextEdit::keyPressEvent(event);
}

}  // namespace kelvarin
