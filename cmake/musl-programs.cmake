# The Linux programs as they ship: linked statically against musl, by a
# build of their own with cmake/linux-musl.cmake, beside a build whose
# tests may stay on glibc. ratelock_musl_programs(NAME TARGET OUTPUT) adds
# the external build NAME for the processor TARGET (x86_64, aarch64 or
# armv6), which leaves RATEHI, RATEMID and RATELO in the folder OUTPUT.
include(ExternalProject)

# Sets package to the Debian package that holds the musl a processor's
# programs link against, as dpkg names it, and libc to its C library.
function(ratelock_musl_package target package libc)
  if(target STREQUAL "x86_64")
    set(musl x86_64-linux-musl)
    set(name musl-dev:amd64)
  elseif(target STREQUAL "aarch64")
    set(musl aarch64-linux-musl)
    set(name musl-dev:arm64)
  else()
    set(musl arm-linux-musleabi)
    set(name musl-dev:armel)
  endif()
  set(${package} ${name} PARENT_SCOPE)
  set(${libc} /usr/lib/${musl}/libc.a PARENT_SCOPE)
endfunction()

# Sets out to the Debian package that holds the musl a processor's programs
# link against when it is missing, or to "" when it is there; as apt-get
# takes it, with no architecture for the PC's own.
function(ratelock_musl_missing target out)
  ratelock_musl_package(${target} package libc)
  string(REPLACE ":amd64" "" package ${package})
  if(EXISTS ${libc})
    set(package "")
  endif()
  set(${out} "${package}" PARENT_SCOPE)
endfunction()

function(ratelock_musl_programs name target output)
  set(dir ${CMAKE_BINARY_DIR}/${name})
  set(programs ${output}/RATEHI ${output}/RATEMID ${output}/RATELO)
  ExternalProject_Add(${name}
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${dir}
    CMAKE_ARGS
      -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/linux-musl.cmake
      -DRATELOCK_MUSL_TARGET=${target}
      -DCMAKE_BUILD_TYPE=Release
      -DRATELOCK_TESTS=OFF
      -DCMAKE_RUNTIME_OUTPUT_DIRECTORY=${output}
      -DCMAKE_COMPILE_WARNING_AS_ERROR=${CMAKE_COMPILE_WARNING_AS_ERROR}
    BUILD_COMMAND ${CMAKE_COMMAND} --build ${dir}
                  --target RATEHI RATEMID RATELO
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${programs})
endfunction()

# The musl processor that serves the machine a build is for.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(RATELOCK_MUSL_PROCESSOR aarch64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
  set(RATELOCK_MUSL_PROCESSOR armv6)
else()
  set(RATELOCK_MUSL_PROCESSOR x86_64)
endif()
