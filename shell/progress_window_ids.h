// The progress window's dialog and control ids, shared by the dialog template
// (shell/resources/downloader.rc includes this file) and the code that finds the
// controls. Plain #defines, the only C the resource compiler reads.
#ifndef ZENDREL_SHELL_PROGRESS_WINDOW_IDS_H
#define ZENDREL_SHELL_PROGRESS_WINDOW_IDS_H

#define ZENDREL_PROGRESS_DIALOG_ID 103
#define ZENDREL_PROGRESS_BAR_ID 1000
#define ZENDREL_MAIN_BUTTON_ID 1001

#endif
