# The Linux programs built from the same sources beside a build for another
# host, for tests that compare the two or run both in one folder. Sets
# RATELOCK_LINUX_PROGRAMS to the folder that holds RATEHI, RATEMID and
# RATELO once the target linux_programs is built.
include(ExternalProject)
set(linux_dir ${CMAKE_BINARY_DIR}/linux)
ExternalProject_Add(linux_programs
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${linux_dir}
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DRATELOCK_TESTS=OFF
             -DRATELOCK_STATIC=ON
  BUILD_COMMAND ${CMAKE_COMMAND} --build ${linux_dir}
                --target RATEHI RATEMID RATELO
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${linux_dir}/programs/RATEHI ${linux_dir}/programs/RATEMID
                   ${linux_dir}/programs/RATELO)
set(RATELOCK_LINUX_PROGRAMS ${linux_dir}/programs)
