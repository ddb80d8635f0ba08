// Process services the start-up sequence needs from the platform.
#pragma once
#include <cstddef>

// The character that separates folders in a path ('\\' on Windows).
extern const char kPathSeparator;

// Full path of the running executable, NUL-terminated and cut to the buffer's size.
void GetExecutablePath(char* buffer, std::size_t size);

// Readies the user-interface thread for the shell's folder browser and its launch of
// the installer, which need COM initialised apartment-threaded on the calling thread
// (Windows). Called once, before the folder chooser; nothing to do elsewhere.
void PrepareUserInterfaceThread();
