# Cross-build for 64-bit Arm Linux with Debian's aarch64-linux-gnu toolchain
# (g++-aarch64-linux-gnu). Programs run under qemu-user (qemu-aarch64), also
# when ctest runs them and when gtest_discover_tests lists their tests.
#
#   cmake -S . -B build-aarch64 -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
#         -DCMAKE_PROJECT_orvane_fingerprint_hidl_INCLUDE=cmake/gtest-from-source.cmake
#
# The second line builds GoogleTest for the target from /usr/src/googletest,
# since the machine only has x86-64 GoogleTest libraries.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(FP_CROSS_TRIPLE aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${FP_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${FP_CROSS_TRIPLE}-g++)

# Target headers and libraries come from the cross sysroot only; build tools
# from the host.
set(FP_CROSS_SYSROOT /usr/${FP_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH ${FP_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# -L: where qemu finds the target's dynamic loader and libc. A program that a
# test starts with exec needs QEMU_LD_PREFIX in the environment instead (and
# a binfmt_misc entry for qemu-aarch64); tools/ci-step.sh sets up both.
find_program(FP_QEMU_AARCH64 qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${FP_QEMU_AARCH64} -L ${FP_CROSS_SYSROOT})
