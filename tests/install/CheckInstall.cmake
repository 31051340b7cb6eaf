# Installs the build into PREFIX (emptied first) and checks what a host
# developer gets there: the layout, debug information beside each Windows
# program and module rather than in it, native run paths, and that the
# installed korvo-mix finds the installed module and mixes.
#   -DBUILD_DIR= -DPREFIX= -DWINDOWS=ON|OFF -DARCH=x86|x64 -DOBJDUMP= -DREADELF=
#   -DEMULATOR= (Windows: runs korvo-mix.exe) -DSOURCE_DIR=
function(fail)
  string(JOIN "" text ${ARGN})
  message(FATAL_ERROR "${text}")
endfunction()

file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  fail("cmake --install failed: ${err}")
endif()

# Programs, modules and documents: exactly these, nothing of the build else.
file(GLOB_RECURSE installed RELATIVE ${PREFIX} ${PREFIX}/bin/* ${PREFIX}/share/*)
if(WINDOWS)
  set(bin bin/${ARCH})
  set(expected ${bin}/korvo_mixer.ax ${bin}/korvo_mixer.ax.debug ${bin}/korvo-mix.exe
    ${bin}/korvo-mix.exe.debug ${bin}/korvo_mixer.tlb)
else()
  set(expected bin/korvo-mix)
endif()
list(APPEND expected share/doc/korvo-mixer/README.md share/doc/korvo-mixer/docs/host-guide.md
  share/doc/korvo-mixer/examples/mix_host.c)
list(SORT installed)
list(SORT expected)
if(NOT installed STREQUAL expected)
  fail("installed bin/ and share/:\n  ${installed}\nexpected:\n  ${expected}")
endif()

# Every public header, and natively the module and the platform layer.
file(GLOB headers RELATIVE ${SOURCE_DIR}/include ${SOURCE_DIR}/include/korvo/*.h)
foreach(h ${headers})
  if(NOT EXISTS ${PREFIX}/include/${h})
    fail("include/${h} is not installed")
  endif()
endforeach()

function(sections file out)
  execute_process(COMMAND ${OBJDUMP} -h ${file} OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    fail("${OBJDUMP} cannot read ${file}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

if(WINDOWS)
  foreach(name korvo_mixer.ax korvo-mix.exe)
    set(file ${PREFIX}/${bin}/${name})
    sections(${file} shipped)
    if(shipped MATCHES "\\.debug_")
      fail("${name} carries debug sections")
    endif()
    if(NOT shipped MATCHES "\\.gnu_debuglink")
      fail("${name} has no debug link")
    endif()
    execute_process(COMMAND ${OBJDUMP} -s -j .gnu_debuglink ${file} OUTPUT_VARIABLE link)
    # The link names the file beside it; its bytes show in the dump's text.
    string(SUBSTRING "${name}.debug" 0 8 head)
    if(NOT link MATCHES "${head}")
      fail("${name}'s debug link does not name ${name}.debug:\n${link}")
    endif()
    # The debug file describes our own sources, not only the runtime's.
    execute_process(COMMAND ${OBJDUMP} --dwarf=info ${file}.debug
      COMMAND grep -c "DW_AT_name.*CMixingInputPin\\|DW_AT_name.*MixingPass.cpp\\|DW_AT_name.*main.cpp"
      OUTPUT_VARIABLE count OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT count GREATER 0)
      fail("${name}.debug has no debug information of the tree's sources")
    endif()
  endforeach()
  set(tool ${EMULATOR} ${PREFIX}/${bin}/korvo-mix.exe)
else()
  foreach(lib libkorvo_mixer.so libkorvo_platform.so)
    if(NOT EXISTS ${PREFIX}/lib/${lib})
      fail("lib/${lib} is not installed")
    endif()
  endforeach()
  foreach(pair "bin/korvo-mix=\\$ORIGIN/../lib" "lib/libkorvo_mixer.so=\\$ORIGIN")
    string(REPLACE "=" ";" pair "${pair}")
    list(GET pair 0 file)
    list(GET pair 1 path)
    execute_process(COMMAND ${READELF} -d ${PREFIX}/${file} OUTPUT_VARIABLE dynamic)
    if(NOT dynamic MATCHES "RUNPATH[^\n]*\\[${path}\\]")
      fail("${file} has not the run path ${path}:\n${dynamic}")
    endif()
  endforeach()
  set(tool ${PREFIX}/bin/korvo-mix)
endif()

# The installed tool with the installed module, on its own example files.
set(work ${PREFIX}/../install-mix)
file(REMOVE_RECURSE ${work})
execute_process(COMMAND ${tool} --generate-examples ${work} RESULT_VARIABLE rc OUTPUT_QUIET)
file(GLOB examples ${work}/*.wav)
list(LENGTH examples n)
if(NOT rc EQUAL 0 OR n EQUAL 0)
  fail("the installed korvo-mix cannot write its examples (${rc})")
endif()
execute_process(COMMAND ${tool} ${examples} -o ${work}/mix.out.wav
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT EXISTS ${work}/mix.out.wav)
  fail("the installed korvo-mix does not mix (${rc}): ${out}${err}")
endif()
file(REMOVE_RECURSE ${work})
message(STATUS "installed and checked: ${PREFIX}")
