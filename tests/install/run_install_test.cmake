# Installs the built libraries into a fresh prefix, configures and builds the
# application in this folder against that prefix alone, runs it and compares
# its output. Variables: BUILD_DIR (the project's build), SOURCE_DIR (this
# folder), WORK_DIR (scratch), CXX_COMPILER, BUILD_TYPE, EXTRA_FLAGS (the
# sanitizer flags the installed libraries were built with, if any).
cmake_minimum_required(VERSION 3.25)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "${command} failed (${result}):\n${output}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/data)
set(prefix ${WORK_DIR}/prefix)
# The libraries are up to date (a no-op after a full build).
run(${CMAKE_COMMAND} --build ${BUILD_DIR} --target components)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
# Nothing of the build or source tree may be needed: the package names only the prefix.
file(GLOB_RECURSE package_files ${prefix}/lib/cmake/Tarn/*.cmake)
foreach(file IN LISTS package_files)
  file(READ ${file} text)
  string(FIND "${text}" "${BUILD_DIR}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "${file} names the build tree ${BUILD_DIR}")
  endif()
endforeach()
run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
    "-DCMAKE_CXX_FLAGS=${EXTRA_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${EXTRA_FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
execute_process(COMMAND ${WORK_DIR}/build/app ${WORK_DIR}/data RESULT_VARIABLE result OUTPUT_VARIABLE output
                ERROR_VARIABLE errors)
set(expected "found ww\ncounted 2\nno table missing\n")
if(NOT result EQUAL 0 OR NOT output STREQUAL expected)
  message(FATAL_ERROR "the application exited with ${result} and printed:\n${output}${errors}\nexpected:\n${expected}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
