#pragma once

#include <QMainWindow>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "platform/SystemPorts.h"
#include "platform/Window.h"
#include "platform/qt/QtTimer.h"
#include "window/QtLogView.h"
#include "window/QtWindowParts.h"
#include "window/StatusLine.h"

namespace kelvarin {

// Where a control sits, in twips (15 twips to a pixel at 96 dpi).
struct TwipRect {
    int left, top, width, height;
    QRect pixels() const;
};

inline constexpr int kTwipsPerPixel = 15;
inline constexpr int kClientWidthTwips = 5400;
inline constexpr int kClientHeightTwips = 4170;

// The main window `frmMain`: black, fixed layout, the log view `Rich`, five
// buttons and the "Communication" menu.
class FrmMain : public QMainWindow, public MainWindow {
    Q_OBJECT
  public:
    explicit FrmMain(QWidget* parent = nullptr);

    // The core asks for this before it waits without returning to the event
    // loop: the log's gathered text goes on the screen with the rest.
    void refresh() override;
    void endProgram() override;

    // The window parts by the controls' own names, for the core.
    WindowParts parts();
    QtFileDialog& CommonDialog1() { return fileDialog_; }

    // Rebuilds the menu below COM1-COM4: a separator, then an item for each USB
    // port in `ports` ("description (path)"), the one `chosenDevice` names checked.
    // A chosen device that is not listed keeps a checked item of its own.
    void showUsbPorts(const std::vector<SystemPort>& ports, const std::string& chosenDevice);

    QtLogView* Rich;
    CaptionButton* firmware;
    CaptionButton* query;
    CaptionButton* SerMonitor;
    CaptionButton* cmdExit;
    CaptionButton* cmdAbout;
    QMenu* Comm;
    std::array<QAction*, 4> commActions;
    QtTimer* Timer1;
    // The area the layout is measured in, below the menu bar.
    QWidget* clientArea;
    // Below the client area: an update's progress, then how the last "new firmware" ended.
    StatusLine* statusLine;

  signals:
    // One of the USB items was chosen.
    void commDeviceChosen(const std::string& path);

  private:
    void addUsbItem(const QString& text, const std::string& path, bool chosen);

    CaptionButton* addButton(const QString& caption, TwipRect place);

    std::array<std::unique_ptr<QtMenuItem>, 4> commItems_;
    std::vector<QAction*> usbActions_;  // what showUsbPorts added, the separator first
    QtMessageBox messageBox_{this};
    QtFileDialog fileDialog_{this};
};

}  // namespace kelvarin
