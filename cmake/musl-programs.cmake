# The Linux programs as they ship: linked statically against musl, by a
# build of their own with cmake/linux-musl.cmake, beside a build whose
# tests may stay on glibc. ratelock_musl_programs(NAME TARGET) adds the
# external build NAME for the processor TARGET (x86_64, aarch64 or armv6)
# and sets NAME_DIR to the folder that holds its RATEHI, RATEMID and RATELO.
include(ExternalProject)
function(ratelock_musl_programs name target)
  set(dir ${CMAKE_BINARY_DIR}/${name})
  set(programs ${dir}/programs/RATEHI ${dir}/programs/RATEMID
               ${dir}/programs/RATELO)
  ExternalProject_Add(${name}
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${dir}
    CMAKE_ARGS
      -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/linux-musl.cmake
      -DRATELOCK_MUSL_TARGET=${target}
      -DCMAKE_BUILD_TYPE=Release
      -DRATELOCK_TESTS=OFF
      -DCMAKE_COMPILE_WARNING_AS_ERROR=${CMAKE_COMPILE_WARNING_AS_ERROR}
    BUILD_COMMAND ${CMAKE_COMMAND} --build ${dir}
                  --target RATEHI RATEMID RATELO
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${programs})
  set(${name}_DIR ${dir}/programs PARENT_SCOPE)
endfunction()

# The musl processor that serves the machine a build is for.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(RATELOCK_MUSL_PROCESSOR aarch64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
  set(RATELOCK_MUSL_PROCESSOR armv6)
else()
  set(RATELOCK_MUSL_PROCESSOR x86_64)
endif()
