# Lists the GoogleTest programs of a build, from ctest's JSON listing
# (ctest --show-only=json-v1), one program a line:
#
#   <timeout seconds> TAB <working directory> TAB <command> [TAB <argument>...]
#
# A program is every distinct command of the tests that gtest_discover_tests
# made, with the arguments that pick one case (--gtest_filter=...,
# --gtest_also_run_disabled_tests) taken out; an emulator in front of the
# program (CMAKE_CROSSCOMPILING_EMULATOR) stays. The timeout is the sum of the
# TIMEOUT of its cases: all of them in one process may take what each was
# allowed alone. Tests that are not gtest cases (scripts, fuzz replays) are
# left out.
#
#   cmake -DLISTING=<ctest's JSON listing> -DOUT=<list file> -P tools/gtest-programs.cmake
cmake_minimum_required(VERSION 3.19)

if(NOT DEFINED LISTING OR NOT DEFINED OUT)
  message(FATAL_ERROR "usage: cmake -DLISTING=<ctest json listing> -DOUT=<list file> -P gtest-programs.cmake")
endif()
file(READ "${LISTING}" json)

set(programs "")  # keys, in order of first appearance
string(JSON count LENGTH "${json}" tests)
if(count GREATER 0)
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON has_command ERROR_VARIABLE no_command GET "${json}" tests ${i} command)
    if(no_command)
      continue()
    endif()
    string(JSON argc LENGTH "${json}" tests ${i} command)
    math(EXPR last_arg "${argc} - 1")
    set(line "")
    set(is_gtest FALSE)
    foreach(a RANGE ${last_arg})
      string(JSON arg GET "${json}" tests ${i} command ${a})
      if(arg MATCHES "^--gtest_filter=")
        set(is_gtest TRUE)
      elseif(NOT arg STREQUAL "--gtest_also_run_disabled_tests")
        string(APPEND line "\t${arg}")
      endif()
    endforeach()
    if(NOT is_gtest)
      continue()
    endif()

    set(dir ".")
    set(timeout 1500)  # ctest's default for a test that sets none
    string(JSON nprops ERROR_VARIABLE no_props LENGTH "${json}" tests ${i} properties)
    if(NOT no_props AND nprops GREATER 0)
      math(EXPR last_prop "${nprops} - 1")
      foreach(p RANGE ${last_prop})
        string(JSON pname GET "${json}" tests ${i} properties ${p} name)
        if(pname STREQUAL "WORKING_DIRECTORY")
          string(JSON dir GET "${json}" tests ${i} properties ${p} value)
        elseif(pname STREQUAL "TIMEOUT")
          string(JSON timeout GET "${json}" tests ${i} properties ${p} value)
        endif()
      endforeach()
    endif()

    string(MD5 key "${dir}${line}")
    if(NOT DEFINED total_${key})
      list(APPEND programs ${key})
      set(line_${key} "${dir}${line}")
      set(total_${key} 0)
    endif()
    string(REGEX REPLACE "\\..*$" "" whole "${timeout}")
    math(EXPR total_${key} "${total_${key}} + ${whole} + 1")
  endforeach()
endif()

set(out "")
foreach(key IN LISTS programs)
  string(APPEND out "${total_${key}}\t${line_${key}}\n")
endforeach()
file(WRITE "${OUT}" "${out}")
