// A packed executable mapped read-only; its address is the ModuleInstance on POSIX.
#pragma once
#include "platform/resources.h"

// Maps the file for the life of the process. Null when it cannot be read; an image
// without a payload (or with a damaged one) has no items.
ModuleInstance OpenModuleImage(const char* path);
