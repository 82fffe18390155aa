# Registers the package test: install this build into a staging prefix, configure, build and
# run the outside program of tests/package against it.
set(halvane_package_work ${CMAKE_BINARY_DIR}/package-test)
set(halvane_package_flags "")
if(HALVANE_SANITIZE)
  set(halvane_package_flags "-fsanitize=${HALVANE_SANITIZE}")
endif()
# A cross build's consumer runs under the build's emulator; the list travels as one argument.
string(REPLACE ";" "|" halvane_package_emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")
add_test(NAME package_find_and_link
  COMMAND ${CMAKE_COMMAND}
    -DHALVANE_BUILD_DIR=${CMAKE_BINARY_DIR}
    -DCONSUMER_SOURCE_DIR=${CMAKE_CURRENT_LIST_DIR}
    -DWORK_DIR=${halvane_package_work}
    -DGENERATOR=${CMAKE_GENERATOR}
    -DCXX_COMPILER=${CMAKE_CXX_COMPILER}
    -DBUILD_TYPE=${CMAKE_BUILD_TYPE}
    -DCXX_FLAGS=${halvane_package_flags}
    -DEMULATOR=${halvane_package_emulator}
    -P ${CMAKE_CURRENT_LIST_DIR}/RunPackageTest.cmake)
set_tests_properties(package_find_and_link PROPERTIES TIMEOUT 300)
