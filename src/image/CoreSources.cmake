target_sources(kelvarin_core PRIVATE image/FirmwareImage.cpp image/NewFirmware.cpp)
