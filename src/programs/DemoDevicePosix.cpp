#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include "platform/qt/WorkerProcess.h"
#include "programs/DemoDevice.h"

namespace kelvarin {

namespace {

constexpr int kSimulatorStartMs = 5000;

// `kelvarin simulate` as a child process on a pseudo-terminal, paced like a real line.
class Simulator : public DemoDevice {
  public:
    Simulator() {
        process_.setProgram(QCoreApplication::applicationFilePath());
        process_.setArguments({"simulate", "--baud-pace", "--dump", dumpPath()});
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The simulator goes with the demo, however the demo ends.
        worker_process::endWithThisProcess(process_);
        process_.start();
        if (process_.waitForReadyRead(kSimulatorStartMs)) {
            const QString line = QString::fromLocal8Bit(process_.readLine()).trimmed();
            if (line.startsWith("PTY ")) {
                pty_ = line.mid(4).toStdString();
            }
        }
    }
    ~Simulator() override {
        process_.terminate();
        if (!process_.waitForFinished(kSimulatorStartMs)) {
            process_.kill();
            process_.waitForFinished();
        }
    }
    std::string portName() const override { return pty_; }
    // The simulator writes it when the end frame arrives, a moment after the update ends.
    QByteArray flash() const override {
        QFile dump(dumpPath());
        for (int wait = 0; wait < 100 && !dump.exists(); ++wait) {
            QThread::msleep(10);
        }
        return dump.open(QIODevice::ReadOnly) ? dump.readAll() : QByteArray();
    }

  private:
    QString dumpPath() const { return scratch_.filePath("device-flash.bin"); }

    QTemporaryDir scratch_;
    QProcess process_;
    std::string pty_;
};

}  // namespace

std::unique_ptr<DemoDevice> startDemoDevice() {
    return std::make_unique<Simulator>();
}

}  // namespace kelvarin
