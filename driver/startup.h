// Start-up: the program's spine from loading the payload to the outcome report.
#pragma once
#include <cstdint>
#include <string>

#include "platform/resources.h"

extern ModuleInstance appInstance;
extern char saveFolder[260];           // the executable's folder, then the chosen one
extern std::uint8_t torrentId[32];     // info-hash, then 12 zero bytes
extern std::string reportProjectName;  // copy of projectName carried by every report

// The body of the entry point. Returns the process's exit code, which is always 0.
int RunStartUp(ModuleInstance module);
