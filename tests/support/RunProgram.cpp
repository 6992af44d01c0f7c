#include "RunProgram.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "ChildProcess.h"

namespace kelvarin::testing {

namespace {

std::string temporaryFile(const char* tag) {
    std::string path = std::string("/tmp/kelvarin-run-") + tag + "-XXXXXX";
    const int fd = mkstemp(path.data());
    if (fd >= 0) {
        close(fd);
    }
    return path;
}

void redirect(const std::string& path, int target, int flags) {
    const int fd = open(path.c_str(), flags, 0600);
    if (fd >= 0) {
        dup2(fd, target);
        close(fd);
    }
}

}  // namespace

std::string readWholeFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& workdir, const std::string& input,
                      std::chrono::milliseconds limit) {
    const std::string inPath = temporaryFile("in"), outPath = temporaryFile("out"),
                      errPath = temporaryFile("err");
    std::ofstream(inPath, std::ios::binary) << input;
    const ExecArguments argv(program, args);

    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        redirect(inPath, 0, O_RDONLY);
        redirect(outPath, 1, O_WRONLY | O_TRUNC);
        redirect(errPath, 2, O_WRONLY | O_TRUNC);
        if (chdir(workdir.c_str()) == 0) {
            execv(program.c_str(), argv.argv());
        }
        _exit(127);
    }
    ProgramRun run;
    int status = 0;
    while (pid > 0) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            run.finished = true;
            break;
        }
        if (std::chrono::steady_clock::now() - start > limit) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.status = shellStatus(status);
    run.out = readWholeFile(outPath);
    run.err = readWholeFile(errPath);
    for (const std::string& path : {inPath, outPath, errPath}) {
        unlink(path.c_str());
    }
    return run;
}

}  // namespace kelvarin::testing
