#include <windows.h>

#include <QCoreApplication>

#include "platform/qt/WorkerProcess.h"

namespace kelvarin::worker_process {

std::string ownProgram() {
    return QCoreApplication::applicationFilePath().toStdString();
}

// A group of its own, so that a Ctrl-Break can be sent to this worker alone: Windows has no
// signals, and that is how a console program is asked to stop.
void start(QProcess& process, const std::vector<char*>&, TerminalCtrlC) {
    process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* arguments) {
        arguments->flags |= CREATE_NEW_PROCESS_GROUP;
    });
    process.start();
}

void stop(QProcess& process, Stop) {
    if (process.state() != QProcess::NotRunning) {
        ::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, static_cast<DWORD>(process.processId()));
    }
}

// Nothing yet: a job object would do it.
void endWithThisProcess(QProcess&) {}

}  // namespace kelvarin::worker_process
