#include <cstdio>
#include <cstring>
#include <string>

#include "programs/CommandLine.h"
#include "window/WindowFrontEnd.h"

int main(int argc, char** argv) {
    using namespace kelvarin;

    // Options that need no window and no port are answered first.
    if (argc > 1) {
        return runCommandLine(argc, argv);
    }

    // No arguments: the window.
    return runWindow(argc, argv);
}
