#pragma once

namespace kelvarin {

// `kelvarin convert FILE.hex [-o OUT]`: the conversion alone, with a summary.
int runConvert(int argc, char** argv);

}  // namespace kelvarin
