#pragma once

#include <string_view>

#include "commandkit/Options.h"
#include "report/BoardRecord.h"
#include "report/CommandLog.h"

namespace kelvarin {

// The rows of the option tables for --log FILE and --record FILE.
Option logOption(CommandLog& log);
Option recordOption(RecordFile& record);

// Opens the --log and --record files before any device is touched. When one cannot be opened,
// says why on stderr (and as a JSON result line with --json) and gives false.
bool openLogAndRecord(CommandLog& log, RecordFile& record, bool json, std::string_view command);

}  // namespace kelvarin
