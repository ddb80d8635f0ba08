// Where the installer is found once the download is complete.
#pragma once
#include <cstddef>

constexpr std::size_t kInstallerPathBytes = 260;

// The installer's path inside saveFolder, into a buffer of kInstallerPathBytes:
// installerName when the payload names one, else setup.exe in the torrent's top
// folder. False when the whole path would not fit; the buffer then holds an empty text.
bool BuildInstallerPath(char* path);
