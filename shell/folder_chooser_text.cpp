/*
 * Holds the prompt shown when the user picks the download folder.
 */
#include "shell/folder_chooser.h"

const char kFolderChooserTitle[] = "Please select a folder to save temporary install files:";
