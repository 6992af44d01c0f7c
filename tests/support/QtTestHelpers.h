#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

namespace kelvarin::testing {

// Runs `action` on the next modal widget that opens (a message box, the file
// dialog), from inside its own event loop, as a user would.
template <typename Widget>
void whenModalOpens(std::function<void(Widget*)> action, int timeoutMs = 5000) {
    auto* poll = new QTimer;
    auto* waited = new QElapsedTimer;
    waited->start();
    QObject::connect(poll, &QTimer::timeout, [poll, waited, action, timeoutMs] {
        auto* modal = qobject_cast<Widget*>(QApplication::activeModalWidget());
        if (modal != nullptr || waited->elapsed() > timeoutMs) {
            poll->stop();
            poll->deleteLater();
            delete waited;
            if (modal != nullptr) {
                action(modal);
            }
        }
    });
    poll->start(10);
}

// Processes events until `done` holds or the time runs out; returns `done()`.
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < timeoutMs) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return done();
}

// Clicks OK on the next message box once `done` holds, or once `timeoutMs` has passed; until
// then only the box's own event loop runs. `heldAtClose` tells which it was.
inline void closeMessageBoxWhen(std::function<bool()> done, bool& heldAtClose,
                                int timeoutMs = 30000) {
    whenModalOpens<QMessageBox>([done, &heldAtClose, timeoutMs](QMessageBox* box) {
        auto* look = new QTimer(box);
        auto waited = std::make_shared<QElapsedTimer>();
        waited->start();
        QObject::connect(look, &QTimer::timeout, [=, &heldAtClose] {
            if (done() || waited->elapsed() > timeoutMs) {
                look->stop();
                heldAtClose = done();
                box->button(QMessageBox::Ok)->click();
            }
        });
        look->start(10);
    });
}

}  // namespace kelvarin::testing
