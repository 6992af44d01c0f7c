// Stands in for `kelvarin simulate ...` in the command's tests: argv[1] is "simulate".
#include "sim/SimulateCommand.h"

int main(int argc, char** argv) {
    return kelvarin::sim::runSimulate(argc - 1, argv + 1);
}
