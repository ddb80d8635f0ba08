# Shell sources: platform-neutral, then the front end of each platform.
set(ZENDREL_SHELL_SOURCES
  shell/folder_chooser_text.cpp
)
# The terminal front end. window_ops_terminal.cpp and installer_launch_posix.cpp
# hold nothing but the window operations, so that tests may bring their own.
set(ZENDREL_SHELL_SOURCES_posix
  shell/folder_chooser_posix.cpp
  shell/installer_launch_posix.cpp
  shell/progress_window_posix.cpp
  shell/report_notice_terminal.cpp
  shell/terminal_input_posix.cpp
  shell/terminal_screen_posix.cpp
  shell/window_ops_terminal.cpp
)
set(ZENDREL_SHELL_SOURCES_win32
  shell/folder_chooser_win32.cpp
  shell/progress_window_win32.cpp
  shell/report_notice_win32.cpp
  shell/window_ops_win32.cpp
)
