/*
 * Builds the main window and rebuilds the USB part of its menu on request. The constructor creates
 * every control once, inside a client area measured in twips, and parts() hands most of them to
 * the core. showUsbPorts can run any number of times: it removes what its previous run added and
 * leaves the COM items alone. Choosing a USB item comes back out as commDeviceChosen, carrying the
 * device path.
 */
#include "window/FrmMain.h"

#include <QApplication>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <filesystem>

#include "core/AppIdentity.h"

namespace kelvarin {

namespace {
// The values in these places are multiples of 15, so the whole-number division in pixels() loses
// nothing: 975 x 495 twips give 65 x 33 pixels. A value in between would be cut down to the pixel
// below.
constexpr TwipRect kRichPlace{0, 0, 4815, 3480};
constexpr TwipRect kFirmwarePlace{0, 3600, 975, 495};
constexpr TwipRect kQueryPlace{1080, 3600, 975, 495};
constexpr TwipRect kSerMonitorPlace{2160, 3600, 1095, 495};
constexpr TwipRect kExitPlace{3360, 3600, 2055, 255};
constexpr TwipRect kAboutPlace{3360, 3840, 2055, 255};
// Small enough that "query firmware" fits its 65 x 33 pixel button on two lines.
constexpr int kCaptionPixelSize = 11;

// A menu text shows '&' only when doubled.
QString menuText(const std::string& text) {
    return QString::fromStdString(text).replace('&', QStringLiteral("&&"));
}

// Description and path are joined before menuText runs, so an '&' in either one is doubled.
QString usbItemText(const SystemPort& port) {
    return port.description.empty() ? menuText(port.path)
                                    : menuText(port.description + " (" + port.path + ")");
}

// The chosen device when no listed port is it: unplugged, or not a USB port.
QString unlistedItemText(const std::string& path) {
    // With an error code exists() reports trouble as false instead of throwing, so a path that
    // cannot be examined is also shown as not found.
    std::error_code error;
    return std::filesystem::exists(path, error) ? menuText(path) : menuText(path + " (not found)");
}
}  // namespace

QRect TwipRect::pixels() const {
    return QRect(left / kTwipsPerPixel, top / kTwipsPerPixel, width / kTwipsPerPixel,
                 height / kTwipsPerPixel);
}

FrmMain::FrmMain(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(QString::fromLatin1(kAppTitle));
    QFont captionFont = font();
    captionFont.setPixelSize(kCaptionPixelSize);
    setFont(captionFont);

    clientArea = new QWidget(this);
    clientArea->setFixedSize(kClientWidthTwips / kTwipsPerPixel,
                             kClientHeightTwips / kTwipsPerPixel);
    // A plain child widget leaves its background to its parent unless this is set; the black
    // palette alone would not show.
    clientArea->setAutoFillBackground(true);
    QPalette black = clientArea->palette();
    black.setColor(QPalette::Window, Qt::black);
    clientArea->setPalette(black);
    setCentralWidget(clientArea);

    Rich = new QtLogView(clientArea);
    Rich->setGeometry(kRichPlace.pixels());
    firmware = addButton(QStringLiteral("new firmware"), kFirmwarePlace);
    query = addButton(QStringLiteral("query firmware"), kQueryPlace);
    SerMonitor = addButton(QStringLiteral("serial monitor"), kSerMonitorPlace);
    cmdExit = addButton(QStringLiteral("Exit"), kExitPlace);
    cmdAbout = addButton(QStringLiteral("About"), kAboutPlace);

    // Each call places its second widget right after its first, so the calls must follow the
    // chain: About, Exit, log, then the three buttons from left to right.
    setTabOrder(cmdAbout, cmdExit);
    setTabOrder(cmdExit, Rich);
    setTabOrder(Rich, firmware);
    setTabOrder(firmware, query);
    setTabOrder(query, SerMonitor);
    cmdAbout->setFocus();

    Comm = menuBar()->addMenu(QStringLiteral("Communication"));
    for (size_t i = 0; i < commActions.size(); ++i) {
        commActions[i] = Comm->addAction(QStringLiteral("COM%1").arg(i + 1));
        commActions[i]->setCheckable(true);
        commItems_[i] = std::make_unique<QtMenuItem>(commActions[i]);
    }

    statusLine = new StatusLine;
    statusBar()->addWidget(statusLine, 1);
    statusBar()->setSizeGripEnabled(false);

    Timer1 = new QtTimer(this);
    // Ties the window to its size hint, so the fixed client area, the menu bar and the status bar
    // together decide its size and the user cannot change it.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
}

void FrmMain::showUsbPorts(const std::vector<SystemPort>& ports, const std::string& chosenDevice) {
    for (QAction* action : usbActions_) {
        Comm->removeAction(action);
        delete action;
    }
    // Replaces the whole list, whose pointers the loop above has just left dangling, with the new
    // separator as its first entry.
    usbActions_.assign(1, Comm->addSeparator());
    bool anyUsb = false;
    bool chosenListed = false;
    for (const SystemPort& port : ports) {
        if (!isUsbPort(port)) {
            continue;
        }
        anyUsb = true;
        // A hand-written /dev/serial/by-id/ choice is kept when its item is chosen again.
        const bool chosen =
            !chosenDevice.empty() && (chosenDevice == port.path || chosenDevice == port.byId);
        // Only USB ports get this far. A chosen port that is not one leaves this false and gets
        // its own checked item at the end, even below "no USB serial ports".
        chosenListed = chosenListed || chosen;
        addUsbItem(usbItemText(port), chosen ? chosenDevice : port.path, chosen);
    }
    if (!anyUsb) {
        QAction* none = Comm->addAction(QStringLiteral("no USB serial ports"));
        none->setEnabled(false);
        usbActions_.push_back(none);
    }
    if (!chosenDevice.empty() && !chosenListed) {
        addUsbItem(unlistedItemText(chosenDevice), chosenDevice, true);
    }
}

void FrmMain::addUsbItem(const QString& text, const std::string& path, bool chosen) {
    QAction* item = Comm->addAction(text);
    item->setCheckable(true);
    item->setChecked(chosen);
    // The path is captured by value because the item outlives the port list it came from. A click
    // toggles only this item's check; the others keep theirs until showUsbPorts builds the items
    // anew.
    connect(item, &QAction::triggered, this, [this, path] { emit commDeviceChosen(path); });
    usbActions_.push_back(item);
}

CaptionButton* FrmMain::addButton(const QString& caption, TwipRect place) {
    auto* button = new CaptionButton(caption, clientArea);
    button->setGeometry(place.pixels());
    return button;
}

void FrmMain::refresh() {
    Rich->paintNow();
    // repaint() draws before it returns, where update() would wait for the event loop.
    repaint();
}

void FrmMain::endProgram() {
    // Only asks the event loop to end: this call returns, and the caller's remaining code still
    // runs.
    QCoreApplication::exit(0);
}

WindowParts FrmMain::parts() {
    // The order matters: the three buttons share one type, as do the four menu items, so two of
    // them swapped could go unnoticed by the compiler.
    return WindowParts{*this,          *Rich,          *firmware,      *query,
                       *SerMonitor,    *commItems_[0], *commItems_[1], *commItems_[2],
                       *commItems_[3], *Timer1,        messageBox_};
}

}  // namespace kelvarin
