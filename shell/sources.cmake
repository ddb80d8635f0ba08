# The logic behind the progress window, the same for every front end.
set(ZENDREL_SHELL_SOURCES shell/main_button.cpp shell/progress.cpp)
# The front end of this platform: the terminal on POSIX, the dialog on Windows.
foreach(part folder_chooser progress_window report_notice)
  list(APPEND ZENDREL_FRONT_END_SOURCES shell/${part}_${ZENDREL_PLATFORM}.cpp)
endforeach()
if(ZENDREL_PLATFORM STREQUAL posix)
  list(APPEND ZENDREL_FRONT_END_SOURCES shell/terminal_input_posix.cpp shell/terminal_screen_posix.cpp)
endif()
# The seam that tests replace: what the progress logic asks of its window and the
# installer's launch through the platform's shell, and the request to stay awake.
set(ZENDREL_WINDOW_OPS_SOURCES
  shell/installer_launch_${ZENDREL_PLATFORM}.cpp
  shell/keep_awake_${ZENDREL_PLATFORM}.cpp
  shell/window_ops_${ZENDREL_PLATFORM}.cpp)
