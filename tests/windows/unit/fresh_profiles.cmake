# fresh_profile_tests in two Wine prefixes made for this alone, each ended and
# removed after its run: both runs must pass, and the machine ids that the two
# new profiles drew from the system's random source must differ.
#   cmake "-DEMULATOR=scripts/lib/wine.sh;wine64" -DPROGRAM=fresh_profile_tests.exe -DWORK=DIR -P fresh_profiles.cmake
set(ids)
set(failed FALSE)
foreach(n 1 2)
  set(prefix ${WORK}/prefix-${n})
  file(REMOVE_RECURSE ${prefix})
  file(MAKE_DIRECTORY ${WORK})
  execute_process(COMMAND ${CMAKE_COMMAND} -E env WINEPREFIX=${prefix} ${EMULATOR} ${PROGRAM} --gtest_color=no
                  TIMEOUT 300 RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env WINEPREFIX=${prefix} ${EMULATOR} --stop-server TIMEOUT 30
                  OUTPUT_QUIET ERROR_QUIET)
  file(REMOVE_RECURSE ${prefix})
  message("---- new profile ${n}: exit ${result}\n${output}")
  if(NOT result EQUAL 0)
    set(failed TRUE)
  endif()
  string(REGEX MATCH "machine id: ([0-9A-F]+)" line "${output}")
  list(APPEND ids "${CMAKE_MATCH_1}")
endforeach()

list(GET ids 0 first)
list(GET ids 1 second)
string(LENGTH "${first}" first_length)
string(LENGTH "${second}" second_length)
if(NOT first_length EQUAL 64 OR NOT second_length EQUAL 64 OR first STREQUAL second)
  message(FATAL_ERROR "two new profiles did not draw two machine ids: '${first}' and '${second}'")
endif()
message("two new profiles, two machine ids: ${first} and ${second}")
if(failed)
  message(FATAL_ERROR "fresh_profile_tests failed in a new profile")
endif()
