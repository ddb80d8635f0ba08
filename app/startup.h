// Start-up: the program's spine from loading the payload to the outcome report.
#pragma once

#include "platform/resources.h"

// The body of the entry point. Returns the process's exit code, which is always 0.
int RunStartUp(ModuleInstance module);
