// Asks the user for the folder that receives the download.
#pragma once

extern const char kFolderChooserTitle[];

// True when saveFolder now holds the folder the user confirmed; false leaves it unchanged.
bool ChooseSaveFolder();
