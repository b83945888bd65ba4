# Cross-compiles for Linux on 32-bit ARM with hardware floating point
# (ARMv7) with Debian's arm-linux-gnueabihf-g++: the tests, for Debian's
# armhf package. The shipped programs, with RATELOCK_MUSL, are built for
# ARMv6 instead (cmake/linux-musl.cmake), so that they also run on a
# Raspberry Pi 1 or Zero. Tests run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# -L: where the emulator finds the target's dynamic loader and libraries.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L /usr/arm-linux-gnueabihf)
# The shipped programs are for ARMv6, and run on the processor of the
# Raspberry Pi 1 and Zero.
set(RATELOCK_PROGRAM_EMULATOR qemu-arm -cpu arm1176)
