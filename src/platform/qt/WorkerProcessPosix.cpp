#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <cstring>
#include <string>

#include "platform/BoardLock.h"
#include "platform/qt/WorkerProcess.h"

extern char** environ;

namespace kelvarin::worker_process {

std::string ownProgram() {
    return QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString();
}

void start(QProcess& process, const std::vector<char*>& argv) {
    // Made before the fork: after it, only calls safe in a signal handler may run.
    const std::string prefix = std::string(kSupervisorVariable) + "=";
    std::string supervisor = prefix + std::to_string(::getpid());
    std::vector<char*> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, prefix.c_str(), prefix.size()) != 0) {
            environment.push_back(*entry);
        }
    }
    environment.push_back(supervisor.data());
    environment.push_back(nullptr);
    // A command that is ended takes its workers with it, as a single update would end.
    process.setChildProcessModifier([&argv, &environment] {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        setpgid(0, 0);
        // QProcess's arguments are text, which cannot hold a path's bytes that are not UTF-8:
        // the worker gets them as given. Should this fail, QProcess tries and reports.
        execve(argv.front(), argv.data(), environment.data());
    });
    process.start();
}

void endWithThisProcess(QProcess& process) {
    process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
}

}  // namespace kelvarin::worker_process
