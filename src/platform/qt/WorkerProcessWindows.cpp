#include <windows.h>

#include <QCoreApplication>
#include <QProcessEnvironment>

#include "platform/BoardLock.h"
#include "platform/qt/WorkerProcess.h"

namespace kelvarin::worker_process {

std::string ownProgram() {
    return QCoreApplication::applicationFilePath().toStdString();
}

// A group of its own, so that Ctrl-C at the console reaches the supervisor alone, which then
// stops its workers by message.
void start(QProcess& process, const std::vector<char*>&) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(kSupervisorVariable, QString::number(QCoreApplication::applicationPid()));
    process.setProcessEnvironment(environment);
    process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* arguments) {
        arguments->flags |= CREATE_NEW_PROCESS_GROUP;
    });
    process.start();
}

// Nothing yet: a job object would do it.
void endWithThisProcess(QProcess&) {}

}  // namespace kelvarin::worker_process
