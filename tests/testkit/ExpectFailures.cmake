# Runs a test program that must fail, and checks that its output names each
# expected message.
#   cmake -DPROGRAM=<program> [-DEMULATOR=<runner>] -DARGS=<a;b> -DEXPECT=<m1;m2> -P ...
execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${ARGS}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(text "${out}${err}")
if(rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} passed, but must fail:\n${text}")
endif()
foreach(expected IN LISTS EXPECT)
  string(FIND "${text}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${PROGRAM} does not say '${expected}':\n${text}")
  endif()
endforeach()
