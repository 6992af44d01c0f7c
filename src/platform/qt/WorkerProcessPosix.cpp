#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>

#include "platform/qt/WorkerProcess.h"

namespace kelvarin::worker_process {

std::string ownProgram() {
    return QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString();
}

void start(QProcess& process, const std::vector<char*>& argv, TerminalCtrlC ctrlC) {
    // A command that is ended takes its workers with it, as a single update would end.
    process.setChildProcessModifier([&argv, ctrlC] {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (ctrlC == TerminalCtrlC::StopsAtSupervisor) {
            setpgid(0, 0);
        }
        // QProcess's arguments are text, which cannot hold a path's bytes that are not UTF-8:
        // the worker gets them as given. Should this fail, QProcess tries and reports.
        execv(argv.front(), argv.data());
    });
    process.start();
}

void stop(QProcess& process, Stop how) {
    if (process.state() != QProcess::NotRunning) {
        ::kill(static_cast<pid_t>(process.processId()), how == Stop::LikeCtrlC ? SIGINT : SIGTERM);
    }
}

void endWithThisProcess(QProcess& process) {
    process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
}

}  // namespace kelvarin::worker_process
