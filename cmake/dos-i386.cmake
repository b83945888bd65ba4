# Builds DOS .COM programs for a 386 or later with the host's own g++: -m16
# makes real-mode code that uses 32-bit operations through size prefixes.
# Nothing of a C library or C++ runtime is linked; dos/ holds the little
# start-up and runtime the programs need. A .COM image is one segment, code
# and data alike, so the linker's warning about a writable code segment
# says nothing.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(CMAKE_CXX_COMPILER g++)
# No DOS program can run during configuration.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(RATELOCK_HOST dos CACHE STRING "The host layer to build")

# -m16 finds the 64-bit c++config.h first; the 32-bit one beside it, for
# whichever g++ this is, matches.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpversion
  OUTPUT_VARIABLE gxx_version OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-multiarch
  OUTPUT_VARIABLE gxx_multiarch OUTPUT_STRIP_TRAILING_WHITESPACE)
set(CMAKE_CXX_FLAGS_INIT
  "-m16 -march=i386 -ffreestanding -fno-exceptions -fno-rtti \
-fno-threadsafe-statics -fno-pic -fno-pie -fno-stack-protector \
-fcf-protection=none -fno-asynchronous-unwind-tables -fno-unwind-tables \
-ffunction-sections -fdata-sections -fno-tree-loop-distribute-patterns \
-isystem /usr/include/${gxx_multiarch}/c++/${gxx_version}/32")
set(CMAKE_CXX_FLAGS_RELEASE_INIT "-Os")
set(CMAKE_CXX_FLAGS_MINSIZEREL_INIT "-Os")
set(CMAKE_EXE_LINKER_FLAGS_INIT
  "-m16 -nostdlib -nostartfiles -static -no-pie -Wl,--gc-sections \
-Wl,--build-id=none -Wl,--no-warn-rwx-segments")
