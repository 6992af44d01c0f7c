#include "window/WindowFrontEnd.h"

#include <QApplication>
#include <algorithm>

namespace kelvarin {

WindowFrontEnd::WindowFrontEnd() : controller_(serial_, window_.parts(), settings_) {
    connectEvents();
    controller_.setTransferObserver(this);
}

void WindowFrontEnd::transferStarted(const TransferReport& report) {
    window_.resultText->clear();
    window_.progress->setRange(0, std::max(report.blocksToSend, 1));
    window_.progress->setValue(0);
    window_.progress->setVisible(true);
}

void WindowFrontEnd::transferProgress(const TransferReport& report) {
    window_.progress->setValue(report.blocksSent);
}

void WindowFrontEnd::transferEnded(const TransferReport& report) {
    window_.progress->setVisible(false);
    window_.resultText->setText(QString::fromStdString(describeResult(report)));
}

void WindowFrontEnd::connectEvents() {
    Controller* core = &controller_;
    QObject::connect(window_.cmdAbout, &QPushButton::clicked, [core] { core->clickAbout(); });
    QObject::connect(window_.query, &QPushButton::clicked, [core] { core->clickQuery(); });
    QObject::connect(window_.firmware, &QPushButton::clicked, [core] { core->clickFirmware(); });
    QObject::connect(window_.SerMonitor, &QPushButton::clicked,
                     [core] { core->clickSerMonitor(); });
    QObject::connect(window_.Rich, &QtLogView::characterTyped,
                     [core](int code) { core->keyPressRich(code); });
    QObject::connect(window_.Timer1, &QtTimer::tick, [core] { core->tickTimer1(); });
    QObject::connect(window_.cmdExit, &QPushButton::clicked, [core] { core->clickExit(); });
    for (size_t i = 0; i < window_.commActions.size(); ++i) {
        const int portNumber = static_cast<int>(i) + 1;
        QObject::connect(window_.commActions[i], &QAction::triggered,
                         [core, portNumber] { core->clickComm(portNumber); });
    }
    QObject::connect(&serial_, &QtSerialControl::bytesArrived, window_.Timer1, &QtTimer::tickSoon);
}

void WindowFrontEnd::start() {
    controller_.load();
    window_.show();
}

int runWindow(int argc, char** argv) {
    QApplication app(argc, argv);
    WindowFrontEnd frontEnd;
    frontEnd.start();
    return QApplication::exec();
}

}  // namespace kelvarin
