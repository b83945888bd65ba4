# The one version, project()'s, wherever the programs tell it: a header for
# the code (ratelock/version.h, through the target ratelock::version) and
# the manual page with it in its footer (RATELOCK_MANUAL_PAGE), which is
# what the packages carry and the tests read.
set(version_dir ${PROJECT_BINARY_DIR}/version)
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.h.in
  ${version_dir}/ratelock/version.h @ONLY)
add_library(ratelock_version INTERFACE)
add_library(ratelock::version ALIAS ratelock_version)
target_include_directories(ratelock_version INTERFACE ${version_dir})

set(RATELOCK_MANUAL_PAGE ${PROJECT_BINARY_DIR}/man/RATEHI.1)
configure_file(${PROJECT_SOURCE_DIR}/man/RATEHI.1 ${RATELOCK_MANUAL_PAGE}
  @ONLY)
