#include "window/QtLogView.h"

#include <QKeyEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <algorithm>
#include <limits>

namespace kelvarin {

namespace {
// Laying out and repainting on every progress mark would cost more than the
// transfer itself (a long line of marks is laid out again on each append):
// such text reaches the document at most once a frame, which keeps the log live.
constexpr qint64 kRepaintIntervalMs = 30;
// Ended lines are painted at once, since the core may then wait for the device
// without returning to the event loop ("TRYING communication"). A few per
// period cover what one step logs before it waits; more would make a stream
// of lines cost a paint each.
constexpr qint64 kLinePaintPeriodMs = 250;
constexpr int kLinePaintsPerPeriod = 4;
}  // namespace

QtLogView::QtLogView(QWidget* parent) : QPlainTextEdit(parent) {
    setUndoRedoEnabled(false);
    flushTimer_.setSingleShot(true);
    connect(&flushTimer_, &QTimer::timeout, this, [this] {
        sinceFrame_.restart();
        paint();
    });
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    sinceFrame_.start();
    sinceLinePeriod_.start();
}

std::string QtLogView::text() const {
    const_cast<QtLogView*>(this)->flushPending();
    // The raw text keeps what the plain text would change (no-break spaces);
    // blocks are parted by paragraph separators.
    QString shown = document()->toRawText();
    shown.replace(QChar(QChar::ParagraphSeparator), QStringLiteral("\r\n"));
    return shown.toStdString();
}

int32_t QtLogView::length() const {
    // The document counts a line end as one character and has one closing
    // paragraph separator of its own.
    const QTextDocument* doc = document();
    const int64_t counted =
        int64_t{doc->characterCount()} - 1 + doc->blockCount() - 1 + pendingLength_;
    return static_cast<int32_t>(std::min<int64_t>(counted, std::numeric_limits<int32_t>::max()));
}

void QtLogView::append(std::string_view text) {
    const std::string shown = deviceText_.show(text);
    const QString added = QString::fromUtf8(shown.data(), static_cast<qsizetype>(shown.size()));
    const qsizetype lineEnds = added.count(QChar(u'\n'));
    pending_ += added;
    pendingLength_ += added.size() + lineEnds;
    unpaintedLineEnd_ = unpaintedLineEnd_ || lineEnds > 0;
    // Dropped at once, so that the length the core reads next counts without them.
    if (document()->characterCount() + pending_.size() > kLogCapCharacters) {
        flushPending();
    }
}

void QtLogView::flushPending() {
    if (pending_.isEmpty() && !pendingCaret_) {
        return;
    }
    if (!pending_.isEmpty()) {
        QTextCursor end(document());
        end.movePosition(QTextCursor::End);
        end.insertText(pending_);
        pending_.clear();
        pendingLength_ = 0;
        dropOldLines();
    }
    if (pendingCaret_) {
        QTextCursor caret = textCursor();
        caret.setPosition(documentPosition(*pendingCaret_));
        setTextCursor(caret);
        ensureCursorVisible();
        pendingCaret_.reset();
    }
}

void QtLogView::dropOldLines() {
    QTextDocument* doc = document();
    const int size = doc->characterCount();
    if (size <= kLogCapCharacters) {
        return;
    }
    const int excess = size - kLogKeptCharacters;
    int cut = doc->findBlock(excess).position();
    if (cut == 0) {
        // A line longer than what is kept: only cutting inside it bounds the log.
        cut = excess;
        if (doc->characterAt(cut).isLowSurrogate()) {
            ++cut;
        }
    }
    // The core counts each dropped line end twice.
    const int dropped = cut + doc->findBlock(cut).blockNumber();
    QTextCursor top(doc);
    top.setPosition(cut, QTextCursor::KeepAnchor);
    top.removeSelectedText();
    if (pendingCaret_) {
        pendingCaret_ = std::max(*pendingCaret_ - dropped, 0);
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
    if (sinceFrame_.elapsed() >= kRepaintIntervalMs) {
        sinceFrame_.restart();
        paint();
    } else if (unpaintedLineEnd_ && takeLinePaint()) {
        paint();
    } else if (!flushTimer_.isActive()) {
        flushTimer_.start(static_cast<int>(kRepaintIntervalMs - sinceFrame_.elapsed()));
    }
}

bool QtLogView::takeLinePaint() {
    if (sinceLinePeriod_.elapsed() >= kLinePaintPeriodMs) {
        sinceLinePeriod_.restart();
        linePaints_ = 0;
    }
    if (linePaints_ >= kLinePaintsPerPeriod) {
        return false;
    }
    ++linePaints_;
    return true;
}

void QtLogView::paintNow() {
    sinceFrame_.restart();
    sinceLinePeriod_.restart();
    linePaints_ = 0;
    paint();
}

void QtLogView::paint() {
    flushTimer_.stop();
    flushPending();
    viewport()->repaint();
    unpaintedLineEnd_ = false;
}

void QtLogView::keyPressEvent(QKeyEvent* event) {
    flushPending();
    const QString typed = event->text();
    if (typed.size() == 1) {
        emit characterTyped(typed.at(0).unicode());
    }
    QPlainTextEdit::keyPressEvent(event);
}

}  // namespace kelvarin
