# Cross build for 64-bit ARM Linux with Debian's cross compiler
# (g++-aarch64-linux-gnu):
#   cmake -S . -B build-aarch64 --toolchain cmake/aarch64-linux-gnu.cmake
# Libraries and packages are looked for only under /usr/aarch64-linux-gnu
# and in the prefixes given in CMAKE_FIND_ROOT_PATH on the command line
# (e.g. a GoogleTest built with this file). When qemu-aarch64-static
# (qemu-user-static) is installed, CTest and the tests run the programs under
# it, so the test suite runs on an x86-64 machine too.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

list(APPEND CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(QUAVEL_QEMU_AARCH64 qemu-aarch64-static)
if(QUAVEL_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QUAVEL_QEMU_AARCH64} -L /usr/aarch64-linux-gnu)
endif()
