// The folder chooser at a terminal: the executable's folder is offered as the
// default, Enter accepts it, a typed path replaces it, end of input cancels.
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "driver/startup.h"
#include "shell/folder_chooser.h"

namespace {

bool IsDirectory(const char* path) {
  struct stat st {};
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool ChooseSaveFolder() {
  char line[4096];
  for (;;) {
    std::printf("%s\n[%s] ", kFolderChooserTitle, saveFolder);
    std::fflush(stdout);
    if (!std::fgets(line, sizeof line, stdin)) return false;
    line[std::strcspn(line, "\r\n")] = '\0';
    if (line[0] == '\0') return true;
    if (line[0] == '\x1b') return false;

    char resolved[PATH_MAX];
    if (!IsDirectory(line) || !realpath(line, resolved)) {
      std::printf("Not a folder: %s\n", line);
      continue;
    }
    if (std::strlen(resolved) >= sizeof saveFolder) {
      std::printf("Path too long: %s\n", resolved);
      continue;
    }
    std::strcpy(saveFolder, resolved);
    return true;
  }
}
