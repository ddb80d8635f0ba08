# Compiles the downloader's resources (shell/resources/) into an object file and
# links it into a Windows executable:
#
#   include(cmake/windows-resources.cmake)
#   zendrel_add_windows_resources(downloader)
#
# The picture and the icon are drawn at build time into the build folder; only
# their generator is kept in the repository. The DATA entries of the payload are
# not part of this object: they are placed into the linked executable later.
include_guard(GLOBAL)

set(ZENDREL_RESOURCES_DIR ${CMAKE_CURRENT_LIST_DIR}/../shell/resources)
get_filename_component(ZENDREL_RESOURCES_DIR ${ZENDREL_RESOURCES_DIR} ABSOLUTE)

find_package(Python3 REQUIRED COMPONENTS Interpreter)

# Defines the custom commands once per build tree and returns the object's path.
function(zendrel_windows_resources_object out_var)
  set(work ${CMAKE_BINARY_DIR}/zendrel-resources)
  set(object ${work}/downloader-resources.o)
  if(NOT TARGET zendrel_windows_resources)
    if(NOT CMAKE_RC_COMPILER)
      message(FATAL_ERROR "zendrel_add_windows_resources needs CMAKE_RC_COMPILER "
                          "(use cmake/toolchains/mingw-*.cmake)")
    endif()
    add_custom_command(
      OUTPUT ${work}/background.bmp ${work}/downloader.ico
      COMMAND ${Python3_EXECUTABLE} ${ZENDREL_RESOURCES_DIR}/make-pictures ${work}
      DEPENDS ${ZENDREL_RESOURCES_DIR}/make-pictures
      COMMENT "Drawing the background picture and the icon"
      VERBATIM)
    # windres finds the files named in the script through its include folders:
    # the manifest beside the script, the pictures in the build folder, the ids'
    # header under the source tree.
    add_custom_command(
      OUTPUT ${object}
      COMMAND ${CMAKE_RC_COMPILER} --input-format=rc --output-format=coff
              -I ${ZENDREL_RESOURCES_DIR} -I ${work} -I ${PROJECT_SOURCE_DIR}
              -i ${ZENDREL_RESOURCES_DIR}/downloader.rc -o ${object}
      DEPENDS ${ZENDREL_RESOURCES_DIR}/downloader.rc
              ${ZENDREL_RESOURCES_DIR}/downloader.manifest
              ${PROJECT_SOURCE_DIR}/shell/progress_window_ids.h
              ${work}/background.bmp ${work}/downloader.ico
      COMMENT "Compiling the downloader's resources"
      VERBATIM)
    add_custom_target(zendrel_windows_resources DEPENDS ${object})
  endif()
  set(${out_var} ${object} PARENT_SCOPE)
endfunction()

# Links the resource object into target (an executable).
function(zendrel_add_windows_resources target)
  zendrel_windows_resources_object(object)
  set_source_files_properties(${object} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
  target_sources(${target} PRIVATE ${object})
  add_dependencies(${target} zendrel_windows_resources)
endfunction()
