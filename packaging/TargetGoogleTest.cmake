# A cross build cannot link the host's GoogleTest, and the Pi's root file system rarely has
# one: build Debian's GoogleTest sources (package googletest) for the target instead, without
# any download. tests/ then finds the targets through find_package(GTest) as on the host.
if(NOT CMAKE_CROSSCOMPILING OR TARGET GTest::gtest)
  return()
endif()

set(HALVANE_GOOGLETEST_SOURCE "/usr/src/googletest" CACHE PATH
    "GoogleTest sources built for the tests of a cross build")
if(NOT EXISTS "${HALVANE_GOOGLETEST_SOURCE}/CMakeLists.txt")
  message(FATAL_ERROR "No GoogleTest sources in ${HALVANE_GOOGLETEST_SOURCE}: install the "
                      "package googletest, or configure with -DHALVANE_BUILD_TESTS=OFF")
endif()

set(BUILD_GMOCK ON)
set(INSTALL_GTEST OFF)
# As system headers, GoogleTest's own warnings do not fail a -Werror build of the tests.
set(halvane_gtest_system)
if(CMAKE_VERSION VERSION_GREATER_EQUAL 3.25)
  set(halvane_gtest_system SYSTEM)
endif()
add_subdirectory("${HALVANE_GOOGLETEST_SOURCE}" "${CMAKE_BINARY_DIR}/googletest"
                 EXCLUDE_FROM_ALL ${halvane_gtest_system})

set(halvane_gtest_config "${CMAKE_BINARY_DIR}/googletest-config")
file(WRITE "${halvane_gtest_config}/GTestConfig.cmake"
     "# The targets GTest::gtest, GTest::gtest_main and GTest::gmock are built in this tree.\n")
set(GTest_DIR "${halvane_gtest_config}" CACHE PATH "GoogleTest built in this tree" FORCE)
