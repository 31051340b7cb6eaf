# Compiler settings shared by every target of the tree. They are the tree's
# own: the installed host kit (cmake/KorvoInstall.cmake) passes on none of
# them but the include directories of its install, so that a host builds
# with its own warnings, definitions and runtime.
add_library(korvo_options INTERFACE)
target_include_directories(korvo_options INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}> $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
  $<INSTALL_INTERFACE:include> $<INSTALL_INTERFACE:include/korvo/kit>)
# The public header declares its identifiers; on Windows one unit defines them
# (idl/), linked into whatever uses the header.
target_link_libraries(korvo_options INTERFACE korvo_interface_ids)

# korvo_build_options(compile|definitions|link <flag>...): flags for the
# tree's own targets alone.
function(korvo_build_options kind)
  foreach(flag ${ARGN})
    if(kind STREQUAL "compile")
      target_compile_options(korvo_options INTERFACE $<BUILD_INTERFACE:${flag}>)
    elseif(kind STREQUAL "definitions")
      target_compile_definitions(korvo_options INTERFACE $<BUILD_INTERFACE:${flag}>)
    else()
      target_link_options(korvo_options INTERFACE $<BUILD_INTERFACE:${flag}>)
    endif()
  endforeach()
endfunction()

korvo_build_options(compile -Wall -Wextra)
# clang checks the lock annotations (dsbase/ThreadSafety.h) wherever it builds.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  korvo_build_options(compile -Wthread-safety)
endif()
if(KORVO_WERROR)
  korvo_build_options(compile -Werror)
endif()

if(WIN32)
  # The module and the test programs must run without any mingw DLL beside them.
  korvo_build_options(definitions UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
  korvo_build_options(link -static -static-libgcc -static-libstdc++)
else()
  if(KORVO_SANITIZE STREQUAL "address")
    korvo_build_options(compile -fsanitize=address,undefined -fno-sanitize-recover=all
      -fno-omit-frame-pointer)
    korvo_build_options(link -fsanitize=address,undefined)
  elseif(KORVO_SANITIZE STREQUAL "thread")
    korvo_build_options(compile -fsanitize=thread -fno-omit-frame-pointer)
    korvo_build_options(link -fsanitize=thread)
  elseif(KORVO_SANITIZE STREQUAL "fuzzer")
    # clang only: every library instrumented for libFuzzer's coverage and
    # checked by ASan+UBSan; the fuzz targets add -fsanitize=fuzzer (its
    # main) at their own link step (tests/fuzz).
    korvo_build_options(compile -fsanitize=fuzzer-no-link,address,undefined
      -fno-sanitize-recover=all -fno-omit-frame-pointer)
    korvo_build_options(link -fsanitize=address,undefined)
  elseif(NOT KORVO_SANITIZE STREQUAL "")
    message(FATAL_ERROR "KORVO_SANITIZE must be '', 'address', 'thread' or 'fuzzer'")
  endif()
endif()
