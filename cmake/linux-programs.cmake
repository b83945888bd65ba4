# The shipped 64-bit PC Linux programs beside a build for another host, for
# tests that compare the two or run both in one folder. Sets
# RATELOCK_LINUX_PROGRAMS to the folder that holds RATEHI, RATEMID and
# RATELO once the target linux_programs is built; where musl is missing,
# sets RATELOCK_LINUX_PROGRAMS_MISSING to why, and such tests are skipped.
include(${CMAKE_CURRENT_LIST_DIR}/musl-programs.cmake)
set(RATELOCK_LINUX_PROGRAMS ${CMAKE_BINARY_DIR}/linux_programs/programs)
ratelock_musl_missing(x86_64 package)
if(package)
  set(RATELOCK_LINUX_PROGRAMS_MISSING
      "no Linux programs to compare with: musl is missing (${package})")
else()
  set(RATELOCK_LINUX_PROGRAMS_MISSING "")
  ratelock_musl_programs(linux_programs x86_64 ${RATELOCK_LINUX_PROGRAMS})
endif()
