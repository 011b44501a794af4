# Decides PEL32_BUILD_TESTS from PEL32_TESTS (auto, ON or OFF). The suite
# needs GoogleTest: installed (find_package) on a native build, its sources
# (PEL32_GTEST_SOURCE_DIR) on a cross build, which builds it with the same
# compiler. It also tests TLS, so a build without TLS has none.
set(PEL32_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources for a cross build")

string(TOUPPER "${PEL32_TESTS}" pel32_tests_choice)
if(pel32_tests_choice STREQUAL "AUTO")
  set(pel32_tests_wanted auto)
elseif(PEL32_TESTS)
  set(pel32_tests_wanted on)
else()
  set(pel32_tests_wanted off)
endif()

set(PEL32_BUILD_TESTS OFF)
if(NOT pel32_tests_wanted STREQUAL "off")
  if(CMAKE_CROSSCOMPILING)
    set(pel32_gtest_found FALSE)
    if(EXISTS ${PEL32_GTEST_SOURCE_DIR}/CMakeLists.txt)
      set(pel32_gtest_found TRUE)
    endif()
    set(pel32_gtest_where "GoogleTest's sources in ${PEL32_GTEST_SOURCE_DIR} (PEL32_GTEST_SOURCE_DIR)")
  else()
    find_package(GTest QUIET)
    set(pel32_gtest_found ${GTest_FOUND})
    set(pel32_gtest_where "GoogleTest (Debian: apt-get install googletest libgtest-dev)")
  endif()

  if(pel32_tests_wanted STREQUAL "on")
    if(NOT PEL32_TLS)
      message(FATAL_ERROR "The test suite tests TLS: build without TLS with -DPEL32_TESTS=OFF")
    endif()
    if(NOT pel32_gtest_found)
      message(FATAL_ERROR "PEL32_TESTS is ON, but the test suite needs ${pel32_gtest_where}, "
                          "which was not found: install it, or configure with -DPEL32_TESTS=OFF "
                          "(or auto) to build the library and pelmail without the tests")
    endif()
    set(PEL32_BUILD_TESTS ON)
  elseif(NOT PEL32_TLS)
    message(STATUS "pel32: the test suite is left out (it tests TLS, and PEL32_TLS is OFF)")
  elseif(pel32_gtest_found)
    set(PEL32_BUILD_TESTS ON)
  else()
    message(STATUS "pel32: the test suite is left out: ${pel32_gtest_where} was not found "
                   "(PEL32_TESTS=auto)")
  endif()
endif()
