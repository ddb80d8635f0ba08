# Shell sources: platform-neutral, then the front end of each platform.
set(ZENDREL_SHELL_SOURCES
  shell/folder_chooser_text.cpp
)
set(ZENDREL_SHELL_SOURCES_posix
  shell/folder_chooser_posix.cpp
  shell/progress_window_posix.cpp
)
set(ZENDREL_SHELL_SOURCES_win32
  shell/folder_chooser_win32.cpp
  shell/progress_glue_win32.cpp
  shell/progress_window_win32.cpp
)
