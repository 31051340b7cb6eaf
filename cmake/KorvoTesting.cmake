# GoogleTest from Debian's sources, built for whichever target this tree is built for.
set(KORVO_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest source tree")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
add_subdirectory(${KORVO_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

# Seconds a whole test program may run before ctest fails it. The watchdog in
# korvo_test_main fails a single hung test case much earlier.
set(KORVO_TEST_TIMEOUT 600 CACHE STRING "ctest timeout per test program, seconds")

# korvo_add_test(<name> SOURCES ... [LIBS ...] [TIMEOUT s] [NATIVE_ONLY] [WINDOWS_ONLY])
# One test program, run by ctest natively or under Wine (through the cross
# emulator), printing GoogleTest's own summary.
function(korvo_add_test name)
  cmake_parse_arguments(T "NATIVE_ONLY;WINDOWS_ONLY" "TIMEOUT" "SOURCES;LIBS;LAUNCHER" ${ARGN})
  if(T_NATIVE_ONLY AND WIN32)
    return()
  endif()
  if(T_WINDOWS_ONLY AND NOT WIN32)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} korvo_test_main GTest::gtest GTest::gmock korvo_options)
  if(T_LAUNCHER AND NOT WIN32)
    add_test(NAME ${name} COMMAND ${T_LAUNCHER} $<TARGET_FILE:${name}>)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT ${KORVO_TEST_TIMEOUT})
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "KORVO_WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix;KORVO_RUN_TIMEOUT=${T_TIMEOUT}")
endfunction()
