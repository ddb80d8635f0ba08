// Whether a folder takes new files right now, and if not, why, in the system's
// own words ("Read-only file system", "No space left on device").
#pragma once
#include <cstddef>

// Makes a file in the folder and removes it again, and looks at the free space.
// False with the reason in `reason` (NUL-terminated, cut to `size`) when the
// folder refuses files or has no room left; true when nothing is found wrong.
bool FolderTakesFiles(const char* folder, char* reason, std::size_t size);
// True when the path names an existing folder.
bool FolderExists(const char* path);
