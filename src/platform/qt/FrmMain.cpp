/*
 * Builds the main window: a black client area of fixed size with a log view and five buttons, a
 * menu of ports, and a status bar. Places are given in twips and turned into pixels as each widget
 * is set up. The constructor creates every widget, and parts() then bundles them for the code that
 * drives the window.
 */
#include "platform/qt/FrmMain.h"

#include <QApplication>
#include <QLayout>
#include <QMenuBar>
#include <QStatusBar>

#include "core/AppIdentity.h"

namespace kelvarin {

namespace {
constexpr TwipRect kRichPlace{0, 0, 4815, 3480};
constexpr TwipRect kFirmwarePlace{0, 3600, 975, 495};
constexpr TwipRect kQueryPlace{1080, 3600, 975, 495};
constexpr TwipRect kSerMonitorPlace{2160, 3600, 1095, 495};
// Exit ends at 3600 + 255 = 3855 twips and About starts at 3840, so the two share one row of
// pixels.
constexpr TwipRect kExitPlace{3360, 3600, 2055, 255};
constexpr TwipRect kAboutPlace{3360, 3840, 2055, 255};
// Small enough that "query firmware" fits its 65 x 33 pixel button on two lines.
constexpr int kCaptionPixelSize = 11;
}  // namespace

// Each value is divided on its own: 975 x 495 twips at 15 to the pixel give 65 x 33.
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
    // A plain child widget does not paint its own background by default, so without this the black
    // palette would not show.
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

    // Each call places its second widget right after its first, so the chain has to be built in
    // this order.
    setTabOrder(cmdAbout, cmdExit);
    setTabOrder(cmdExit, Rich);
    setTabOrder(Rich, firmware);
    setTabOrder(firmware, query);
    setTabOrder(query, SerMonitor);
    cmdAbout->setFocus();

    Comm = menuBar()->addMenu(QStringLiteral("Communication"));
    for (size_t i = 0; i < commActions.size(); ++i) {
        // Menu captions count from 1 while the arrays count from 0: commActions[0] is COM1.
        commActions[i] = Comm->addAction(QStringLiteral("COM%1").arg(i + 1));
        commActions[i]->setCheckable(true);
        commItems_[i] = std::make_unique<QtMenuItem>(commActions[i]);
    }

    progress = new QProgressBar;
    progress->setVisible(false);
    resultText = new QLabel;
    // Plain text keeps a message with "<" or "&" in it from being read as markup.
    resultText->setTextFormat(Qt::PlainText);
    statusBar()->addWidget(progress, 1);
    // Both widgets have the same stretch, but a hidden one takes no room, so the text has the
    // whole bar until the progress bar is shown.
    statusBar()->addWidget(resultText, 1);
    statusBar()->setSizeGripEnabled(false);

    Timer1 = new QtTimer(this);
    // Holds the window at its layout's size hint, so the user cannot resize it.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
}

CaptionButton* FrmMain::addButton(const QString& caption, TwipRect place) {
    // The client area is the parent and deletes the button with itself.
    auto* button = new CaptionButton(caption, clientArea);
    button->setGeometry(place.pixels());
    return button;
}

void FrmMain::refresh() {
    Rich->paintNow();
    // Unlike update(), repaint() draws at once, without waiting for the event loop.
    repaint();
}

void FrmMain::endProgram() {
    // Makes the running event loop return 0; it does not end the process on the spot.
    QCoreApplication::exit(0);
}

WindowParts FrmMain::parts() {
    // The order is that of the members of WindowParts, and commItems_ has to hold at least four
    // items.
    return WindowParts{*this,          *Rich,          *firmware,      *query,
                       *SerMonitor,    *commItems_[0], *commItems_[1], *commItems_[2],
                       *commItems_[3], *Timer1,        messageBox_,    fileDialog_};
}

}  // namespace kelvarin
