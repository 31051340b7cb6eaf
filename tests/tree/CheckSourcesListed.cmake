# Fails on a C or C++ source of the tree that no CMakeLists.txt names, the
# file that would otherwise be left out of the build without a word: the
# folders list their sources, and a build on one platform does not see the
# other's.
#   cmake -DROOT=<tree> -P CheckSourcesListed.cmake
# A source counts as named when a CMakeLists.txt in its folder or above it
# names its path from there (also after ${CMAKE_CURRENT_SOURCE_DIR}/) or its
# name without the extension (a loop over test names), or when any
# CMakeLists.txt names it after ${PROJECT_SOURCE_DIR}/.
cmake_minimum_required(VERSION 3.25)

file(GLOB_RECURSE lists RELATIVE ${ROOT} ${ROOT}/*/CMakeLists.txt)
list(FILTER lists EXCLUDE REGEX "^(build|out)[^/]*/|/build/")
list(APPEND lists CMakeLists.txt)

# korvo_words_<dir>: the words of the CMakeLists.txt of each folder ("." for
# the root); korvo_project_words: the paths named after ${PROJECT_SOURCE_DIR}/.
set(korvo_project_words "")
foreach(list_file IN LISTS lists)
  get_filename_component(dir ${list_file} DIRECTORY)
  if(dir STREQUAL "")
    set(dir .)
  endif()
  file(READ ${ROOT}/${list_file} text)
  string(REGEX REPLACE "#[^\n]*" "" text "${text}")
  string(REGEX REPLACE "[ \t\r\n()\";]+" ";" words "${text}")
  set(korvo_words_${dir} "")
  foreach(word IN LISTS words)
    if(word MATCHES "^\\\${PROJECT_SOURCE_DIR}/(.+)$")
      list(APPEND korvo_project_words ${CMAKE_MATCH_1})
    elseif(word MATCHES "^\\\${CMAKE_CURRENT_SOURCE_DIR}/(.+)$")
      list(APPEND korvo_words_${dir} ${CMAKE_MATCH_1})
    else()
      list(APPEND korvo_words_${dir} ${word})
    endif()
  endforeach()
endforeach()

file(GLOB_RECURSE sources RELATIVE ${ROOT} ${ROOT}/*.c ${ROOT}/*.cpp)
list(FILTER sources EXCLUDE REGEX "^(build|out)[^/]*/|/build/")
list(SORT sources)

set(unlisted "")
foreach(source IN LISTS sources)
  if(source IN_LIST korvo_project_words)
    continue()
  endif()
  get_filename_component(stem ${source} NAME_WE)
  set(named FALSE)
  get_filename_component(dir ${source} DIRECTORY)
  while(NOT named)
    if(dir STREQUAL "")
      set(dir .)
      set(relative ${source})
    else()
      file(RELATIVE_PATH relative ${ROOT}/${dir} ${ROOT}/${source})
    endif()
    if(DEFINED korvo_words_${dir})
      if(relative IN_LIST korvo_words_${dir} OR stem IN_LIST korvo_words_${dir})
        set(named TRUE)
      endif()
    endif()
    if(dir STREQUAL ".")
      break()
    endif()
    get_filename_component(dir ${dir} DIRECTORY)
  endwhile()
  if(NOT named)
    list(APPEND unlisted ${source})
  endif()
endforeach()

list(LENGTH sources count)
if(unlisted)
  list(JOIN unlisted "\n  " text)
  message(FATAL_ERROR "sources that no CMakeLists.txt names:\n  ${text}")
endif()
message(STATUS "sources: each of the ${count} C and C++ sources is named by a CMakeLists.txt")
