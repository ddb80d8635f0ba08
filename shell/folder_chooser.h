// Asks the user for the folder that receives the download.
#pragma once

inline constexpr char kFolderChooserTitle[] = "Please select a folder to save temporary install files:";

// True when saveFolder now holds the folder the user confirmed; false leaves it unchanged.
bool ChooseSaveFolder();
