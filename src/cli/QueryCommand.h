#pragma once

namespace kelvarin {

// `kelvarin query [--port P] [--json] ...`: asks the device for its firmware version.
int runQuery(int argc, char** argv);

}  // namespace kelvarin
