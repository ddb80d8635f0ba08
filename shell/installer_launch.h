// Starting the downloaded installer through the platform's shell.
#pragma once

// Starts the file at path: true when the shell says it did (a missing file is
// refused); nothing waits for the installer itself. The path holds '\' between
// folders as the payload ships it; each platform turns those into its own separator.
bool LaunchInstaller(const char* path);
