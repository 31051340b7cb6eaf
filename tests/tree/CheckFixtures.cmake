# The tree checks on small trees written here, each breaking their rules in
# the ways they must catch next to uses they must let pass.
#   cmake -DCHECKS=<tests/tree> -DWORK=<scratch folder> -P CheckFixtures.cmake
cmake_minimum_required(VERSION 3.25)

set(failures "")

# Writes the fixture tree: pairs of a path and its text.
function(write_tree root)
  file(REMOVE_RECURSE ${root})
  set(pairs "${ARGN}")
  list(LENGTH pairs count)
  while(count GREATER 0)
    list(POP_FRONT pairs path text)
    math(EXPR count "${count} - 2")
    file(WRITE ${root}/${path} "${text}\n")
  endwhile()
endfunction()

# Runs one check on the tree; it must fail, print every line of REPORTED and
# none of the lines of PASSED.
function(expect_check name script root)
  cmake_parse_arguments(E "" "" "REPORTED;PASSED" ${ARGN})
  execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${root} -P ${CHECKS}/${script}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(text "${out}${err}")
  # CMake wraps long messages; compare with the line breaks taken out.
  string(REGEX REPLACE "[ \t\r\n]+" " " text "${text}")
  set(bad "")
  if(rc EQUAL 0)
    list(APPEND bad "it passed")
  endif()
  foreach(line IN LISTS E_REPORTED)
    string(FIND "${text}" "${line}" at)
    if(at EQUAL -1)
      list(APPEND bad "it did not report '${line}'")
    endif()
  endforeach()
  foreach(line IN LISTS E_PASSED)
    string(FIND "${text}" "${line}" at)
    if(NOT at EQUAL -1)
      list(APPEND bad "it reported '${line}'")
    endif()
  endforeach()
  if(bad)
    list(JOIN bad "; " bad)
    set(failures ${failures} "${name}: ${bad}. Its output: ${text}" PARENT_SCOPE)
  endif()
endfunction()

# Layers: low at the bottom with a sub-row low/sub above it, high above both.
set(layers ${WORK}/layers)
write_tree(${layers}
  layers.txt "# row  may include\nlow\nlow/sub  low\nhigh     low"
  low/Low.h "#include <vector>\n#include \"high/High.h\""
  low/Base.cpp "#include \"low/sub/Sub.h\""
  low/sub/Sub.h "#include \"low/Low.h\""
  high/High.h "#include \"low/sub/Sub.h\"\n#include \"Own.h\"\n#include \"other/Other.h\"\n  #  include \"Missing.h\""
  high/Own.h "#include <windows.h>"
  other/Other.h "")
expect_check(layers CheckLayers.cmake ${layers}
  REPORTED
    "low/Low.h includes high/High.h: row low may not include row high"
    "low/Base.cpp includes low/sub/Sub.h: row low may not include row low/sub"
    "high/High.h includes other/Other.h, which is in no row"
    "high/High.h includes \"Missing.h\", which is no file of the tree"
    "4 include(s)"
  PASSED "low/sub/Sub.h includes" "high/High.h includes low/" "high/Own.h" "vector")

# A table naming a row that does not exist fails before any include is read.
write_tree(${layers}
  layers.txt "low\nhigh lwo"
  low/Low.h ""
  high/High.h "#include \"high/Own.h\"")
expect_check(layers_table CheckLayers.cmake ${layers}
  REPORTED "row high names lwo, which holds no row")

# Sources: named by their folder, by a folder above, in a loop over names,
# after ${PROJECT_SOURCE_DIR}/; forgotten, named only in a comment, in a
# build folder.
set(sources ${WORK}/sources)
write_tree(${sources}
  CMakeLists.txt "add_subdirectory(a)\nadd_library(x \${PROJECT_SOURCE_DIR}/shared/Shared.cpp)"
  a/CMakeLists.txt "add_library(a Listed.cpp \${CMAKE_CURRENT_SOURCE_DIR}/sub/Deep.cpp)\nforeach(name LoopTest)\n  add_executable(\${name} \${name}.cpp)\nendforeach()\n# Commented.cpp"
  a/Listed.cpp ""
  a/sub/Deep.cpp ""
  a/LoopTest.cpp ""
  shared/Shared.cpp ""
  a/Forgotten.cpp ""
  a/sub/Lost.c ""
  a/Commented.cpp ""
  build/native/Ignored.cpp "")
expect_check(sources CheckSourcesListed.cmake ${sources}
  REPORTED "a/Commented.cpp" "a/Forgotten.cpp" "a/sub/Lost.c"
  PASSED "Listed.cpp" "Deep.cpp" "LoopTest.cpp" "Shared.cpp" "Ignored.cpp")

if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${text}")
endif()
message(STATUS "the tree checks catch what they must and pass the rest")
