#pragma once

#include "report/ExitStatus.h"

namespace kelvarin {

// `kelvarin ARGS...` with at least one argument.
int runCommandLine(int argc, char** argv);

}  // namespace kelvarin
