#include "driver/installer_path.h"

#include <cstring>
#include <string>

#include "driver/engine.h"
#include "driver/payload.h"
#include "driver/save_folder.h"
#include "platform/process.h"

namespace {

// Appends text if all of it fits with the terminating NUL; otherwise leaves the
// buffer as it was, so that a path is never cut short.
bool Append(char* buffer, std::size_t size, const char* text) {
  std::size_t used = std::strlen(buffer);
  std::size_t length = std::strlen(text);
  if (used + length >= size) return false;
  std::memcpy(buffer + used, text, length + 1);
  return true;
}

}  // namespace

bool BuildInstallerPath(char* path) {
  const char separator[2] = {kPathSeparator, '\0'};
  path[0] = '\0';
  // The chosen folder as it is: a drive root keeps its separator and gets a second one.
  bool fits = Append(path, kInstallerPathBytes, saveFolder) && Append(path, kInstallerPathBytes, separator);
  if (installerName[0] != '\0') {
    fits = fits && Append(path, kInstallerPathBytes, installerName);
  } else {
    std::string torrentName = GetTorrentName();
    if (!torrentName.empty()) {
      fits = fits && Append(path, kInstallerPathBytes, torrentName.c_str());
    } else {
      fits = fits && Append(path, kInstallerPathBytes, projectName) &&
             Append(path, kInstallerPathBytes, "SetupFiles");
    }
    fits = fits && Append(path, kInstallerPathBytes, separator) && Append(path, kInstallerPathBytes, "setup.exe");
  }
  if (!fits) path[0] = '\0';
  return fits;
}
