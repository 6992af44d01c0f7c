#include "platform/ProgramStart.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <csignal>
#include <cstdio>

#include "platform/WideText.h"

namespace kelvarin::program_start {

namespace {

// Windows' own status for a console event, 0xC000013A, would tell a script nothing it knows.
BOOL WINAPI endAsSignalled(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        ::ExitProcess(event == CTRL_C_EVENT ? 128 + SIGINT : 128 + SIGTERM);
    }
    return FALSE;
}

}  // namespace

// From the wide command line; should it not be read, the narrow arguments stay.
Arguments::Arguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    for (int i = 0; i < count && wide != nullptr; ++i) {
        words_.push_back(utf8Of(wide[i]));
    }
    ::LocalFree(wide);
    if (words_.empty()) {
        words_.assign(argv, argv + argc);
    }
    for (std::string& word : words_) {
        pointers_.push_back(word.data());
    }
    pointers_.push_back(nullptr);
}

void prepareStreamsAndConsole() {
    ::SetConsoleCtrlHandler(endAsSignalled, TRUE);
    for (std::FILE* stream : {stdin, stdout, stderr}) {
        ::_setmode(::_fileno(stream), _O_BINARY);
    }
}

// A console program started from Explorer or the Start menu gets a console of its own, which
// only the window's user would see. One started from cmd.exe or PowerShell shares theirs.
void hideConsoleOfItsOwn() {
    DWORD processes[2];
    if (::GetConsoleProcessList(processes, 2) == 1) {
        ::ShowWindow(::GetConsoleWindow(), SW_HIDE);
    }
}

// A desktop is always there.
bool hasDisplay() {
    return true;
}

}  // namespace kelvarin::program_start
