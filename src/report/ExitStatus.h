#pragma once

namespace kelvarin {

// Exit statuses a script can test.
enum ExitStatus : int {
    kExitDone = 0,
    kExitFailed = 1,   // the device or the port failed
    kExitUsage = 2,    // the command line was wrong
    kExitRefused = 3,  // the HEX file was refused
};

}  // namespace kelvarin
