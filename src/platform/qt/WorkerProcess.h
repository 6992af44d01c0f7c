#pragma once

#include <QProcess>
#include <string>
#include <vector>

// A worker: a process of this program that a supervisor starts for one job, stops when asked,
// and that ends with its supervisor, however that ends.
namespace kelvarin::worker_process {

// Whether Ctrl-C typed at the terminal reaches the worker too, or only its supervisor, which
// then stops it. On Windows every worker has a process group of its own, the only way a stop
// can reach one worker alone, so Ctrl-C never reaches it there: both choices mean the second.
enum class TerminalCtrlC { ReachesWorker, StopsAtSupervisor };

// What a stop asks of the worker: to end its job as Ctrl-C would (SIGINT) or as a request to
// terminate would (SIGTERM); either way a running update stops as a lost port would and the
// worker says so. On Windows both arrive as Ctrl-Break, the worker's SIGTERM: a Ctrl-C cannot
// be sent to one process group.
enum class Stop { LikeCtrlC, LikeTerminate };

// This program's file, as a worker is started from: its bytes on POSIX, UTF-8 on Windows.
std::string ownProgram();

// Starts `process` with `argv` (the program, then its arguments; null-ended, kept by the caller
// until the process has started). On POSIX they are passed as the bytes given, whatever their
// encoding; on Windows QProcess quotes them for the command line and passes them as UTF-16.
void start(QProcess& process, const std::vector<char*>& argv, TerminalCtrlC ctrlC);

void stop(QProcess& process, Stop how);

// A child started by other means ends with this process too (Linux; elsewhere nothing).
void endWithThisProcess(QProcess& process);

}  // namespace kelvarin::worker_process
