/*
 * Keeps the save path in one shared buffer, initially the executable's path cut at its last
 * separator.
 */
#include "driver/save_folder.h"

#include <cstring>

#include "platform/process.h"

char saveFolder[260];

void SetSaveFolderToExecutableFolder() {
  GetExecutablePath(saveFolder, sizeof saveFolder);
  char* lastSeparator = std::strrchr(saveFolder, kPathSeparator);
  if (lastSeparator) *lastSeparator = '\0';
}
