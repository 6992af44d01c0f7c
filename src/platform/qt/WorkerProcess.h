#pragma once

#include <QProcess>
#include <string>
#include <vector>

// A worker: a process of this program that a supervisor starts for one job, stops when asked,
// and that ends with its supervisor, however that ends (its stdin closes: it stops).
namespace kelvarin::worker_process {

// This program's file, as a worker is started from: its bytes on POSIX, UTF-8 on Windows.
std::string ownProgram();

// Starts `process` with `argv` (the program, then its arguments; null-ended, kept by the caller
// until the process has started). On POSIX they are passed as the bytes given, whatever their
// encoding; on Windows QProcess quotes them for the command line and passes them as UTF-16.
// The worker's environment names this process as its supervisor (kSupervisorVariable): its
// stdin then carries this process's messages (SupervisorMessages), which is how it is stopped.
// Ctrl-C typed at the terminal reaches the supervisor alone (the worker has a process group of
// its own), which decides what its workers are told.
void start(QProcess& process, const std::vector<char*>& argv);

// Tells a running worker `message` (a supervisor_message) on its stdin.
inline void ask(QProcess& process, const char* message) {
    if (process.state() == QProcess::Running) {
        process.write(message);
    }
}

// A child started by other means ends with this process too (Linux; elsewhere nothing).
void endWithThisProcess(QProcess& process);

}  // namespace kelvarin::worker_process
