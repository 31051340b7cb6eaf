# The install layout, one for every build, so that the 32-bit and the 64-bit
# Windows installs sit side by side under one prefix (the package's zip):
#   bin/x86/ or bin/x64/   the module, korvo-mix.exe, their debug files, the
#                          type library (Windows)
#   bin/                   korvo-mix (natively)
#   lib/                   natively libkorvo_mixer.so and the platform layer
#   include/korvo/         the public headers
#   share/doc/korvo-mixer/ README, host guide, the example host
if(WIN32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(KORVO_ARCH x64)
  else()
    set(KORVO_ARCH x86)
  endif()
  set(KORVO_INSTALL_BINDIR bin/${KORVO_ARCH})
  set(KORVO_INSTALL_MODULEDIR bin/${KORVO_ARCH})
else()
  set(KORVO_INSTALL_BINDIR bin)
  set(KORVO_INSTALL_MODULEDIR lib)
endif()
set(KORVO_INSTALL_INCLUDEDIR include)
set(KORVO_INSTALL_DOCDIR share/doc/korvo-mixer)

# The static libraries that go into a program or module, found through its
# link libraries, so that what is shipped is known without a list to keep.
function(korvo_linked_libraries target out)
  set(seen ${${out}})
  get_target_property(type ${target} TYPE)
  set(props INTERFACE_LINK_LIBRARIES)
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    list(APPEND props LINK_LIBRARIES)
  endif()
  foreach(prop ${props})
    get_target_property(libs ${target} ${prop})
    foreach(lib ${libs})
      if(TARGET ${lib} AND NOT lib IN_LIST seen)
        list(APPEND seen ${lib})
        korvo_linked_libraries(${lib} seen)
      endif()
    endforeach()
  endforeach()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# korvo_ship_with_debug_file(<target>): on Windows the shipped program or
# module is compiled with debug information (with every library it links),
# which after the link moves to <file>.debug beside it; the file itself keeps
# only a debug link to it, which gdb follows. -g does not change the code.
function(korvo_ship_with_debug_file target)
  if(NOT WIN32)
    return()
  endif()
  set(libs "")
  korvo_linked_libraries(${target} libs)
  foreach(t ${target} ${libs})
    get_target_property(type ${t} TYPE)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      target_compile_options(${t} PRIVATE -g)
    endif()
  endforeach()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> $<TARGET_FILE:${target}>.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=$<TARGET_FILE:${target}>.debug
      $<TARGET_FILE:${target}>
    COMMENT "Moving the debug information of ${target} to $<TARGET_FILE_NAME:${target}>.debug")
  install(FILES $<TARGET_FILE:${target}>.debug DESTINATION ${KORVO_INSTALL_BINDIR})
endfunction()
