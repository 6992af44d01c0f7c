#include "ChildProcess.h"

#include <sys/wait.h>

#include <cerrno>

namespace kelvarin::testing {

ExecArguments::ExecArguments(const std::string& program, const std::vector<std::string>& args)
    : words_{program} {
    words_.insert(words_.end(), args.begin(), args.end());
    for (std::string& word : words_) {
        pointers_.push_back(word.data());
    }
    pointers_.push_back(nullptr);
}

int shellStatus(int waitStatus) {
    return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
}

std::optional<int> reapChild(pid_t pid, bool block) {
    int status = 0;
    pid_t result;
    do {
        result = waitpid(pid, &status, block ? 0 : WNOHANG);
    } while (result < 0 && errno == EINTR);
    if (result != pid) {
        return std::nullopt;
    }
    return shellStatus(status);
}

}  // namespace kelvarin::testing
