#include "driver/payload.h"

#include "driver/torrent_metadata.h"
#include "platform/error_box.h"

ModuleInstance appInstance;
char projectName[256];
char installerName[256];

const char kErrorCaption[] = "ZendrelDownloader Error";
const char kProjectNameMissing[] = "Embedded project name not found.";
const char kTorrentMissing[] = "Embedded torrent not found.";

namespace {

// Copies at most count bytes, stopping early at a NUL, and terminates right after.
void CopyResourceText(char* destination, const void* bytes, std::uint32_t count) {
  const char* source = static_cast<const char*>(bytes);
  std::uint32_t i = 0;
  for (; i < count && source[i] != '\0'; ++i) destination[i] = source[i];
  destination[i] = '\0';
}

// The bytes of DATA item `name` when its size lies within [minSize, maxSize].
const void* FindSizedItem(ModuleInstance module, const char* name, std::uint32_t minSize,
                          std::uint32_t maxSize, std::uint32_t* size) {
  FoundResource found = FindDataResource(module, name);
  if (!found) return nullptr;
  const void* bytes = LoadResourceBytes(module, found, size);
  if (!bytes || *size < minSize || *size > maxSize) return nullptr;
  return bytes;
}

}  // namespace

const void* LoadResourceBytes(ModuleInstance module, FoundResource resource,
                              std::uint32_t* byteCount) {
  std::uint32_t size = DataResourceSize(module, resource);
  if (byteCount) *byteCount = size;
  return LoadDataResource(module, resource);
}

bool LoadEmbeddedPayload(ModuleInstance module) {
  std::uint32_t size = 0;
  const void* name = FindSizedItem(module, "PROJECTNAME", 2, 255, &size);
  if (!name) {
    ShowErrorBox(kErrorCaption, kProjectNameMissing);
    return false;
  }
  CopyResourceText(projectName, name, size);

  // A missing or unusable installer name is no error: the installer path is derived instead.
  const void* installer = FindSizedItem(module, "INSTALLERNAME", 2, 254, &size);
  if (installer) CopyResourceText(installerName, installer, size);

  const void* torrent = FindSizedItem(module, "TORRENT", 2, UINT32_MAX, &size);
  // A torrent the engine cannot parse (or one without files) is as unusable as a missing one.
  if (!torrent || !ParseTorrentMetadata(torrent, size)) {
    ShowErrorBox(kErrorCaption, kTorrentMissing);
    return false;
  }
  return true;
}
