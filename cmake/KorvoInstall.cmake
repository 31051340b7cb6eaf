# The install layout, one for every build, so that the 32-bit and the 64-bit
# Windows installs sit side by side under one prefix (the package's zip):
#   bin/x86/ or bin/x64/   the module, korvo-mix.exe, their debug files, the
#                          type library (Windows)
#   bin/                   korvo-mix (natively)
#   lib/                   natively libkorvo_mixer.so, the platform layer and
#                          the host kit's libraries; lib/x86/ or lib/x64/ hold
#                          the Windows kit's
#   lib/cmake/KorvoMixer/  the package configuration of the host kit, for
#                          find_package(KorvoMixer) and KorvoMixer::host
#   include/korvo/         the public headers; include/korvo/kit/ the headers
#                          the host kit's need (its own, the base classes, the
#                          platform layer)
#   share/doc/korvo-mixer/ README, host guide, the example host
if(WIN32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(KORVO_ARCH x64)
  else()
    set(KORVO_ARCH x86)
  endif()
  set(KORVO_INSTALL_BINDIR bin/${KORVO_ARCH})
  set(KORVO_INSTALL_MODULEDIR bin/${KORVO_ARCH})
  set(KORVO_INSTALL_LIBDIR lib/${KORVO_ARCH})
  set(KORVO_KIT_VARIANT windows-${KORVO_ARCH})
else()
  set(KORVO_INSTALL_BINDIR bin)
  set(KORVO_INSTALL_MODULEDIR lib)
  set(KORVO_INSTALL_LIBDIR lib)
  set(KORVO_KIT_VARIANT native)
endif()
set(KORVO_INSTALL_CMAKEDIR lib/cmake/KorvoMixer)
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
      if(TARGET ${lib})
        get_target_property(imported ${lib} IMPORTED)
      endif()
      if(TARGET ${lib} AND NOT imported AND NOT lib IN_LIST seen)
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

# korvo_install_host_kit(<target>): the host kit as a CMake package. The
# target (KorvoMixer::host) and every library of the tree it links (each
# KorvoMixer::<name without korvo_>), the headers they need, and the package
# configuration. One package directory serves both Windows architectures and
# the native build: each install adds its own targets file, and the
# configuration picks the one of the consumer's toolchain.
function(korvo_install_host_kit target)
  set(kit "")
  korvo_linked_libraries(${target} kit)
  list(REMOVE_ITEM kit ${target})
  set_target_properties(${target} PROPERTIES EXPORT_NAME host)
  foreach(t ${kit})
    string(REGEX REPLACE "^korvo_" "" name ${t})
    set_target_properties(${t} PROPERTIES EXPORT_NAME ${name})
  endforeach()
  install(TARGETS ${target} ${kit} EXPORT KorvoMixerTargets
    ARCHIVE DESTINATION ${KORVO_INSTALL_LIBDIR}
    LIBRARY DESTINATION ${KORVO_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${KORVO_INSTALL_BINDIR})
  install(EXPORT KorvoMixerTargets NAMESPACE KorvoMixer::
    FILE KorvoMixerTargets-${KORVO_KIT_VARIANT}.cmake DESTINATION ${KORVO_INSTALL_CMAKEDIR})

  # The kit's headers include each other by their paths in the tree.
  foreach(dir host dsbase platform)
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/${dir} DESTINATION ${KORVO_INSTALL_INCLUDEDIR}/korvo/kit
      FILES_MATCHING PATTERN "*.h" PATTERN "CMakeFiles" EXCLUDE)
  endforeach()

  include(CMakePackageConfigHelpers)
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/KorvoMixerConfig.cmake.in
    ${CMAKE_BINARY_DIR}/KorvoMixerConfig.cmake INSTALL_DESTINATION ${KORVO_INSTALL_CMAKEDIR})
  # Architecture independent: the configuration itself refuses a variant
  # that is not installed.
  write_basic_package_version_file(${CMAKE_BINARY_DIR}/KorvoMixerConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
  install(FILES ${CMAKE_BINARY_DIR}/KorvoMixerConfig.cmake
    ${CMAKE_BINARY_DIR}/KorvoMixerConfigVersion.cmake DESTINATION ${KORVO_INSTALL_CMAKEDIR})
endfunction()
