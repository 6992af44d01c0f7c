#pragma once

#include <QAction>
#include <QLabel>
#include <optional>
#include <string>

#include "app/Controller.h"

namespace kelvarin {

// What the status line says: a short form for the window's width, with the facts in order of
// importance, and the whole result line.
struct StatusText {
    std::string brief;
    std::string full;
};

// "updating: 312/992 blocks, 1 resend".
StatusText progressStatus(const TransferReport& report);
// "done: 50/50 blocks, 0.07 s, CRC-32 1C4CAB7F", "FAILED: out of step after 12/50 blocks".
StatusText transferEndStatus(const TransferReport& report);
// How "new firmware" from `hexPath` ended when no transfer started: "refused: code outside the
// image", "FAILED: cannot open the port". Nothing when there is nothing new to show: a cancelled
// dialog, an update already running, or a transfer that started (it reports for itself).
std::optional<StatusText> noTransferStatus(const CoreStatus& core, const std::string& hexPath);

// The line below the buttons. It shows the short form, elided in the middle where even that
// does not fit, never more than its width; the whole line is its tooltip and what its context
// menu's "Copy" puts on the clipboard. Plain text only: file names are not markup.
class StatusLine : public QLabel {
    Q_OBJECT
  public:
    explicit StatusLine(QWidget* parent = nullptr);

    void showStatus(const StatusText& status);
    const QString& fullLine() const { return fullLine_; }
    QAction* copyAction() const { return copy_; }

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void fitBrief();

    QString brief_;
    QString fullLine_;
    QAction* copy_;
};

}  // namespace kelvarin
