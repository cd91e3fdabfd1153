# Builds GoogleTest and GoogleMock from source as part of this build, for a
# target whose GoogleTest libraries the machine lacks (the aarch64
# cross-build: Debian's libgtest-dev ships the sources in /usr/src/googletest
# but x86-64 libraries only). Included right after the top-level project()
# through CMAKE_PROJECT_orvane_fingerprint_hidl_INCLUDE; it defines the
# GTest:: targets and answers the tests' find_package(GTest) with them.
set(FP_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources to build")
if(NOT EXISTS ${FP_GTEST_SOURCE_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "No GoogleTest sources in ${FP_GTEST_SOURCE_DIR} (Debian: libgtest-dev)")
endif()

set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
# The project's warnings (-Werror) are added after this file runs, so they do
# not reach GoogleTest's own sources.
add_subdirectory(${FP_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/_deps/googletest EXCLUDE_FROM_ALL)

foreach(lib gtest gtest_main gmock gmock_main)
  if(NOT TARGET GTest::${lib})
    add_library(GTest::${lib} ALIAS ${lib})
  endif()
endforeach()

# find_package(GTest) tries config mode first: point it at a config file that
# only says "found", since the targets exist already.
set(_fp_gtest_config_dir ${CMAKE_BINARY_DIR}/_deps/gtest-config)
file(WRITE ${_fp_gtest_config_dir}/GTestConfig.cmake
     "# Written by cmake/gtest-from-source.cmake: GoogleTest is built in this tree.\n"
     "set(GTest_FOUND TRUE)\n")
set(GTest_DIR ${_fp_gtest_config_dir} CACHE PATH "GoogleTest built from source" FORCE)
unset(_fp_gtest_config_dir)
