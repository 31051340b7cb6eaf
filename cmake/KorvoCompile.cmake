# Compiler settings shared by every target of the tree.
add_library(korvo_options INTERFACE)
target_include_directories(korvo_options INTERFACE
  ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
target_compile_options(korvo_options INTERFACE -Wall -Wextra)
# The public header declares its identifiers; on Windows one unit defines them
# (idl/), linked into whatever uses the header.
target_link_libraries(korvo_options INTERFACE korvo_interface_ids)
if(KORVO_WERROR)
  target_compile_options(korvo_options INTERFACE -Werror)
endif()

if(WIN32)
  # The module and the test programs must run without any mingw DLL beside them.
  target_compile_definitions(korvo_options INTERFACE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
  target_link_options(korvo_options INTERFACE -static -static-libgcc -static-libstdc++)
else()
  if(KORVO_SANITIZE STREQUAL "address")
    target_compile_options(korvo_options INTERFACE -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_link_options(korvo_options INTERFACE -fsanitize=address,undefined)
  elseif(KORVO_SANITIZE STREQUAL "thread")
    target_compile_options(korvo_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
    target_link_options(korvo_options INTERFACE -fsanitize=thread)
  elseif(KORVO_SANITIZE STREQUAL "fuzzer")
    # clang only: every library instrumented for libFuzzer's coverage and
    # checked by ASan+UBSan; the fuzz targets add -fsanitize=fuzzer (its
    # main) at their own link step (tests/fuzz).
    target_compile_options(korvo_options INTERFACE
      -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_link_options(korvo_options INTERFACE -fsanitize=address,undefined)
  elseif(NOT KORVO_SANITIZE STREQUAL "")
    message(FATAL_ERROR "KORVO_SANITIZE must be '', 'address', 'thread' or 'fuzzer'")
  endif()
endif()
