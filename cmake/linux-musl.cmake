# Builds the shipped Linux programs, linked statically against musl (Debian's
# musl-dev for the target), for the processor RATELOCK_MUSL_TARGET names:
#   x86_64   64-bit PCs
#   aarch64  64-bit ARM: ARMv8, a Raspberry Pi 3 or later in 64-bit mode
#   armv6    32-bit ARM from the ARMv6 of the Raspberry Pi 1 and Zero on,
#            every later Pi in 32-bit mode too; soft-float calls, which a
#            static program may use on any 32-bit ARM Linux.
# Only the programs build here: the core is freestanding, and the programs
# need no C++ library, only libstdc++'s headers and musl's C library.
set(CMAKE_SYSTEM_NAME Linux)
set(RATELOCK_MUSL_TARGET x86_64 CACHE STRING
  "The processor of the musl programs: x86_64, aarch64 or armv6")
if(RATELOCK_MUSL_TARGET STREQUAL "x86_64")
  set(CMAKE_SYSTEM_PROCESSOR x86_64)
  set(gnu x86_64-linux-gnu)
  set(musl x86_64-linux-musl)
  set(cpu_flags "")
elseif(RATELOCK_MUSL_TARGET STREQUAL "aarch64")
  set(CMAKE_SYSTEM_PROCESSOR aarch64)
  set(gnu aarch64-linux-gnu)
  set(musl aarch64-linux-musl)
  set(cpu_flags "")
elseif(RATELOCK_MUSL_TARGET STREQUAL "armv6")
  set(CMAKE_SYSTEM_PROCESSOR armv6l)
  set(gnu arm-linux-gnueabi)
  set(musl arm-linux-musleabi)
  set(cpu_flags "-march=armv6 -marm")
else()
  message(FATAL_ERROR "RATELOCK_MUSL_TARGET: x86_64, aarch64 or armv6")
endif()
set(CMAKE_CXX_COMPILER ${gnu}-g++)
set(CMAKE_C_COMPILER ${gnu}-gcc)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES RATELOCK_MUSL_TARGET)

set(musl_include /usr/include/${musl})
set(musl_lib /usr/lib/${musl})
if(NOT EXISTS ${musl_lib}/libc.a)
  message(FATAL_ERROR "musl for ${musl} is missing: apt-get install musl-dev"
                      " (for another processor: musl-dev:ARCH)")
endif()

# libstdc++'s own header folders, as the compiler lists them; its C headers
# then come from musl instead of glibc.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -xc++ -E -v /dev/null
  ERROR_VARIABLE search OUTPUT_QUIET)
string(REGEX REPLACE ".*search starts here:\n(.*)End of search list.*" "\\1"
  search "${search}")
string(REGEX MATCHALL " [^ \n]*/c\\+\\+/[^\n]*" cxx_dirs "${search}")
set(includes "")
foreach(dir ${cxx_dirs})
  string(STRIP "${dir}" dir)
  string(APPEND includes " -isystem ${dir}")
endforeach()
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=include
  OUTPUT_VARIABLE gcc_include OUTPUT_STRIP_TRAILING_WHITESPACE)

# libstdc++'s Linux settings ask which glibc this is; musl is none, which
# is what a version test that always fails says.
set(CMAKE_CXX_FLAGS_INIT
  "${cpu_flags} -nostdinc${includes} -isystem ${musl_include} \
-isystem ${gcc_include} '-D__GLIBC_PREREQ(major,minor)=0' \
-fno-exceptions -fno-rtti -fno-threadsafe-statics \
-fno-asynchronous-unwind-tables -fno-unwind-tables \
-ffunction-sections -fdata-sections")

# musl's start files and C library, and libgcc for what the processor
# lacks (division on ARMv6); no C++ library.
# The processor's flags as words of their own, as a command takes them.
separate_arguments(cpu_args UNIX_COMMAND "${cpu_flags}")
foreach(file crtbeginT.o crtend.o)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${cpu_args}
                          -print-file-name=${file}
    OUTPUT_VARIABLE ${file} OUTPUT_STRIP_TRAILING_WHITESPACE)
endforeach()
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-libgcc-file-name
  OUTPUT_VARIABLE libgcc OUTPUT_STRIP_TRAILING_WHITESPACE)
set(CMAKE_EXE_LINKER_FLAGS_INIT
  "-static -nostdlib -Wl,--gc-sections -Wl,--build-id=none -Wl,-z,norelro -s")
set(CMAKE_CXX_LINK_EXECUTABLE
  "<CMAKE_CXX_COMPILER> <FLAGS> <CMAKE_CXX_LINK_FLAGS> <LINK_FLAGS> \
${musl_lib}/crt1.o ${musl_lib}/crti.o ${crtbeginT.o} <OBJECTS> -o <TARGET> \
<LINK_LIBRARIES> ${musl_lib}/libc.a ${libgcc} ${crtend.o} ${musl_lib}/crtn.o")
# musl's files each program holds: an update of musl links them anew, as
# the package's Static-Built-Using then names the new musl.
set(RATELOCK_MUSL_LINKED ${musl_lib}/crt1.o ${musl_lib}/crti.o
    ${musl_lib}/libc.a ${musl_lib}/crtn.o)

# A door line's work is a few dozen instructions spread over the core's
# functions: they are optimised as one.
set(CMAKE_CXX_FLAGS_RELEASE_INIT "-O2 -DNDEBUG")
set(CMAKE_INTERPROCEDURAL_OPTIMIZATION ON)

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(RATELOCK_HOST posix CACHE STRING "The host layer to build")
