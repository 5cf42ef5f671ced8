# Runs an example program on a fresh directory and compares what it prints,
# line by line, with its expected output; a difference fails with both texts.
# cmake -DPROGRAM=... -DEXPECTED=... -DWORK_DIR=... -P run_example.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
execute_process(COMMAND ${PROGRAM} ${WORK_DIR}
                OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} exited with ${result}:\n${errors}")
endif()
file(READ ${EXPECTED} expected)
if(NOT output STREQUAL expected)
  message(FATAL_ERROR "${PROGRAM} printed:\n${output}\nexpected:\n${expected}")
endif()
# A second run on the same directory replaces the tables and prints the same.
execute_process(COMMAND ${PROGRAM} ${WORK_DIR} OUTPUT_VARIABLE again RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT again STREQUAL expected)
  message(FATAL_ERROR "${PROGRAM} run again exited with ${result} and printed:\n${again}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
