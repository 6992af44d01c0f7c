/*
 * Implements the window parts that need more than a forwarded call: a button that wraps its
 * caption, message boxes and the file dialog. Both dialogs are built afresh for each showing and
 * block in exec() until answered. The file dialog takes its settings from the stored fields, so
 * the setters must be called before showOpen(), and the result is read back afterwards with
 * fileName().
 */
#include "window/QtWindowParts.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QStyleOptionButton>
#include <QStylePainter>

#include "core/AppIdentity.h"

namespace kelvarin {

namespace {
constexpr int kCaptionMargin = 2;
}  // namespace

CaptionButton::CaptionButton(const QString& caption, QWidget* parent)
    : QPushButton(caption, parent) {}

QRect CaptionButton::captionRect() const {
    // A 65 x 33 button leaves 61 x 29 pixels for its caption.
    return rect().adjusted(kCaptionMargin, kCaptionMargin, -kCaptionMargin, -kCaptionMargin);
}

void CaptionButton::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // The style draws the button without text, so that the wrapped caption below is the only one;
    // otherwise both would be drawn over each other.
    option.text.clear();
    painter.drawControl(QStyle::CE_PushButton, option);
    painter.drawText(captionRect(), kCaptionFlags, text());
}

QString messageText(const std::string& prompt) {
    // The tool's own text, paths included: UTF-8.
    QString text = QString::fromUtf8(prompt.data(), static_cast<qsizetype>(prompt.size()));
    // The pairs must go first: replacing single CRs first would turn each CR LF into two line
    // ends.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QChar(u'\r'), QChar(u'\n'));
    return text;
}

MessageAnswer QtMessageBox::show(const std::string& prompt, MessageStyle style) {
    QMessageBox box(QMessageBox::NoIcon, QString::fromLatin1(kAppTitle), messageText(prompt),
                    QMessageBox::Ok, parent_);
    if (style == MessageStyle::OkCancelInformation) {
        box.setIcon(QMessageBox::Information);
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    } else if (style == MessageStyle::YesNoQuestionDefaultNo) {
        box.setIcon(QMessageBox::Question);
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        // Enter and Escape both answer No, so Yes takes a deliberate choice.
        box.setDefaultButton(QMessageBox::No);
        box.setEscapeButton(QMessageBox::No);
    }
    // Must be set before the box is shown: by default Qt guesses the format, and a prompt that
    // looks like markup would be rendered as such.
    box.setTextFormat(Qt::PlainText);
    switch (box.exec()) {
        case QMessageBox::Yes:
            return MessageAnswer::Yes;
        case QMessageBox::No:
            return MessageAnswer::No;
        case QMessageBox::Cancel:
            return MessageAnswer::Cancel;
        default:
            return MessageAnswer::Ok;
    }
}

void QtFileDialog::showOpen() {
    QFileDialog dialog(parent_, QString::fromStdString(title_), QString::fromStdString(initDir_),
                       QString::fromStdString(filter_));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setDefaultSuffix(QString::fromStdString(defaultExt_));
    // The same dialog everywhere, and one that tests can answer.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // Cancelling leaves fileName_ as it was, so a caller that must notice a cancel has to clear
    // the name beforehand.
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
        fileName_ = dialog.selectedFiles().first().toStdString();
    }
}

}  // namespace kelvarin
