#pragma once

#include <string>

namespace kelvarin {

// `kelvarin flash FILE.hex [--port P] [--json]`: a whole update from a terminal or a script.
int runFlash(int argc, char** argv);

class CliFrontEnd;
class CommandLog;
class FlashJson;

// One board's update as the command line asks for it.
struct UpdateRequest {
    std::string hexPath;
    bool allowOutside = false;  // --allow-outside: send an image that lacks code the file has
};

// Updates the board of `frontEnd` from the request's file, to the end; returns the exit
// status. The result line is recorded in `log`. With `json`, the update's events also go to
// stdout as JSON lines.
int runUpdate(CliFrontEnd& frontEnd, const UpdateRequest& request, CommandLog& log,
              FlashJson* json = nullptr);

}  // namespace kelvarin
