# The shipped 64-bit PC Linux programs beside a build for another host, for
# tests that compare the two or run both in one folder. Sets
# RATELOCK_LINUX_PROGRAMS to the folder that holds RATEHI, RATEMID and
# RATELO once the target linux_programs is built.
include(${CMAKE_CURRENT_LIST_DIR}/musl-programs.cmake)
set(RATELOCK_LINUX_PROGRAMS ${CMAKE_BINARY_DIR}/linux_programs/programs)
ratelock_musl_programs(linux_programs x86_64 ${RATELOCK_LINUX_PROGRAMS})
