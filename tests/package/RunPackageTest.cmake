# cmake -P script: stage, configure, build, run. Any failing step fails the test.
function(step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "failed (${result}): ${ARGN}\n${out}\n${err}")
  endif()
  message(STATUS "${out}")
endfunction()

set(destdir ${WORK_DIR}/root)
set(stage ${destdir}/usr/local)
set(build ${WORK_DIR}/build)
file(REMOVE_RECURSE ${WORK_DIR})
string(REPLACE "|" ";" emulator "${EMULATOR}")

# DESTDIR keeps what installs to an absolute path (the service's project directory under
# /var) inside the work folder as well.
step(${CMAKE_COMMAND} -E env DESTDIR=${destdir}
     ${CMAKE_COMMAND} --install ${HALVANE_BUILD_DIR} --prefix /usr/local)
step(${CMAKE_COMMAND} -S ${CONSUMER_SOURCE_DIR} -B ${build} -G ${GENERATOR}
     -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
     "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${CXX_FLAGS}"
     -DCMAKE_PREFIX_PATH=${stage})
step(${CMAKE_COMMAND} --build ${build})
step(${emulator} ${build}/consumer)
