#include "platform/ProgramStart.h"
#include "programs/CommandLine.h"
#include "window/WindowFrontEnd.h"

int main(int argc, char** argv) {
    using namespace kelvarin;
    program_start::Arguments arguments(argc, argv);
    program_start::prepareStreamsAndConsole();

    // Options that need no window and no port are answered first.
    if (arguments.count() > 1) {
        return runCommandLine(arguments.count(), arguments.values());
    }

    // No arguments: the window.
    program_start::hideConsoleOfItsOwn();
    return runWindow(arguments.count(), arguments.values());
}
