// The folder that receives the download.
#pragma once

// The executable's folder at start-up, then the one the user chose.
extern char saveFolder[260];

// Sets saveFolder to the executable's folder, without the separator that ends it.
void SetSaveFolderToExecutableFolder();
