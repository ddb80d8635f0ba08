// The embedded payload: project name, installer path and torrent, read at start-up.
#pragma once
#include <cstdint>

#include "platform/resources.h"

extern ModuleInstance appInstance;  // the executable's module, whose resources hold the payload
extern char projectName[256];    // PROJECTNAME, at most 255 characters
extern char installerName[256];  // INSTALLERNAME, at most 254 characters, or empty

extern const char kErrorCaption[];
extern const char kProjectNameMissing[];
extern const char kTorrentMissing[];

// Fills projectName, installerName and torrentMetadata. On false the error box has been shown.
bool LoadEmbeddedPayload(ModuleInstance module);

// A found resource's read-only bytes, valid for the life of the process, or null.
// The byte count is stored (when asked for) before and regardless of the load.
const void* LoadResourceBytes(ModuleInstance module, FoundResource resource,
                              std::uint32_t* byteCount);
