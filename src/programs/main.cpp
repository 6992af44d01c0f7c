#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "platform/WideText.h"
#endif

#include "programs/CommandLine.h"
#include "window/WindowFrontEnd.h"

namespace {

#ifdef _WIN32
// The arguments as UTF-8, as everywhere else: the narrow ones a Windows program gets are in
// the ANSI code page, where "C:\Users\Zoë\fw ü.hex" may not survive.
std::vector<std::string> utf8Arguments() {
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::string> arguments;
    for (int i = 0; i < count && wide != nullptr; ++i) {
        arguments.push_back(kelvarin::utf8Of(wide[i]));
    }
    ::LocalFree(wide);
    return arguments;
}

// A command that does not handle them itself ends on Ctrl-C or Ctrl-Break with the status a
// shell gives a program SIGINT or SIGTERM ended on Linux, not Windows' own 0xC000013A.
BOOL WINAPI endAsSignalled(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        ::ExitProcess(event == CTRL_C_EVENT ? 128 + SIGINT : 128 + SIGTERM);
    }
    return FALSE;
}

// A console program started from Explorer or the Start menu gets a console of its own, which
// only the window's user would see: it goes. One started from cmd.exe or PowerShell shares
// theirs, which stays.
void hideOwnConsole() {
    DWORD processes[2];
    if (::GetConsoleProcessList(processes, 2) == 1) {
        ::ShowWindow(::GetConsoleWindow(), SW_HIDE);
    }
}
#endif

}  // namespace

int main(int argc, char** argv) {
    using namespace kelvarin;
#ifdef _WIN32
    std::vector<std::string> arguments = utf8Arguments();
    std::vector<char*> pointers;
    for (std::string& argument : arguments) {
        pointers.push_back(argument.data());
    }
    pointers.push_back(nullptr);
    if (!arguments.empty()) {
        argc = static_cast<int>(arguments.size());
        argv = pointers.data();
    }
    ::SetConsoleCtrlHandler(endAsSignalled, TRUE);
    // Bytes pass as they are, as on Linux: no CR added before LF, no Ctrl-Z ending the input,
    // so that JSON lines, logs and the monitor's bytes are the same on both.
    for (std::FILE* stream : {stdin, stdout, stderr}) {
        ::_setmode(::_fileno(stream), _O_BINARY);
    }
#endif

    // Options that need no window and no port are answered first.
    if (argc > 1) {
        return runCommandLine(argc, argv);
    }

    // No arguments: the window.
#ifdef _WIN32
    hideOwnConsole();
#endif
    return runWindow(argc, argv);
}
