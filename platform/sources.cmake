# The platform seam: each neutral header beside one implementation file per
# platform (NAME_posix.cpp, NAME_win32.cpp), chosen here.
foreach(part engine_tuning folder_check process project_lock resources text)
  list(APPEND ZENDREL_PLATFORM_SOURCES platform/${part}_${ZENDREL_PLATFORM}.cpp)
endforeach()
# The payload trailer is a file format the packer shares; the POSIX program reads
# its own trailer through the module image.
list(APPEND ZENDREL_PLATFORM_SOURCES platform/payload_trailer.cpp)
if(ZENDREL_PLATFORM STREQUAL posix)
  list(APPEND ZENDREL_PLATFORM_SOURCES platform/module_image_posix.cpp)
endif()
# Seams that tests replace: the clock, and the error box (which would wait for a
# click in a test).
set(ZENDREL_CLOCK_SOURCES platform/clock.cpp)
set(ZENDREL_ERROR_BOX_SOURCES platform/error_box_${ZENDREL_PLATFORM}.cpp)
