/*
 * Turns transfer reports and core results into a brief text and a full one, and shows them on one
 * line. The free functions only build the StatusText; showStatus() stores both halves. The brief
 * half is shortened to the width at hand, while the full half feeds the tooltip and the Copy
 * action.
 */
#include "window/StatusLine.h"

#include <QClipboard>
#include <QGuiApplication>
#include <cstdio>

#include "core/Hex.h"

namespace kelvarin {

namespace {
// Gives, for example, "12/40 blocks" or, after one rejected block, "12/40 blocks, 1 resend";
// without resends that part is left out.
std::string blockCounts(const TransferReport& report) {
    std::string counts =
        std::to_string(report.blocksSent) + "/" + std::to_string(report.blocksToSend) + " blocks";
    if (report.resends > 0) {
        counts +=
            ", " + std::to_string(report.resends) + (report.resends == 1 ? " resend" : " resends");
    }
    return counts;
}

std::string seconds(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", value);
    return text;
}

// The fixed phrase for a known reason wins; the free text stands in only when no reason was
// recorded.
std::string phraseOr(const std::optional<FailureReason>& reason, const std::string& otherwise) {
    return reason ? std::string(reasonPhrase(*reason)) : otherwise;
}
}  // namespace

StatusText progressStatus(const TransferReport& report) {
    return {"updating: " + blockCounts(report), describeResult(report)};
}

StatusText transferEndStatus(const TransferReport& report) {
    if (report.outcome == TransferReport::Outcome::Done) {
        return {"done: " + blockCounts(report) + ", " + seconds(report.seconds) + ", CRC-32 " +
                    HexString(report.imageCrc, 8),
                describeResult(report)};
    }
    std::string brief = "FAILED: " + phraseOr(report.reason, report.failure);
    // A transfer that failed before it had an image has no blocks to count.
    if (report.blocksToSend > 0) {
        brief += " after " + blockCounts(report);
    }
    return {brief, describeResult(report)};
}

// Covers attempts that ended before a transfer began. Nothing is returned when the core was busy,
// the user cancelled or a transfer did start.
std::optional<StatusText> noTransferStatus(const CoreStatus& core, const std::string& hexPath) {
    const char* heading = nullptr;
    const char* fullHeading = nullptr;
    switch (core.firmwareOutcome) {
        case NewFirmware::Outcome::FileNotUsable:
            heading = "refused: ";
            fullHeading = "update refused: ";
            break;
        case NewFirmware::Outcome::ConnectionFailed:
            heading = "FAILED: ";
            fullHeading = "update failed: ";
            break;
        case NewFirmware::Outcome::Busy:
        case NewFirmware::Outcome::Cancelled:
        case NewFirmware::Outcome::TransferStarted:
            return std::nullopt;
    }
    // Both headings are set here because the other outcomes have returned. A new outcome needs its
    // own case above, or a null heading would be used. The brief text prefers the short phrase,
    // the full one always carries the failure text.
    return StatusText{heading + phraseOr(core.firmwareReason, core.firmwareFailure),
                      fullHeading + core.firmwareFailure + "; HEX file " + hexPath};
}

StatusLine::StatusLine(QWidget* parent)
    : QLabel(parent), copy_(new QAction(QStringLiteral("Copy"), this)) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    copy_->setEnabled(false);
    addAction(copy_);
    // This policy builds the context menu from the widget's own actions, which is why Copy is
    // added to the label itself.
    setContextMenuPolicy(Qt::ActionsContextMenu);
    connect(copy_, &QAction::triggered, this,
            [this] { QGuiApplication::clipboard()->setText(fullLine_); });
}

void StatusLine::showStatus(const StatusText& status) {
    // The untouched strings are kept: fitBrief() needs the whole brief text at every new width,
    // and Copy must deliver the full line without the tooltip's escapes.
    brief_ = QString::fromStdString(status.brief);
    fullLine_ = QString::fromStdString(status.full);
    // A tooltip that looks like markup would be read as markup: give it as escaped text.
    setToolTip(QStringLiteral("<p style='white-space:pre-wrap'>") + fullLine_.toHtmlEscaped() +
               QStringLiteral("</p>"));
    copy_->setEnabled(!fullLine_.isEmpty());
    fitBrief();
}

void StatusLine::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    fitBrief();
}

void StatusLine::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    // Another font makes the same text wider or narrower without any resize, so the fit has to be
    // worked out again.
    if (event->type() == QEvent::FontChange) {
        fitBrief();
    }
}

void StatusLine::fitBrief() {
    // Starts from brief_, not from the label's current text, so that words cut at a small width
    // return when there is room. Cutting in the middle keeps both the outcome at the start and the
    // counts at the end.
    setText(fontMetrics().elidedText(brief_, Qt::ElideMiddle, contentsRect().width()));
}

}  // namespace kelvarin
