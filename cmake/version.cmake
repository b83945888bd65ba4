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

# The page also takes its recipes, reasons and statuses from their one
# source (cmake/texts.cmake); a change to any of them configures anew.
include(${CMAKE_CURRENT_LIST_DIR}/texts.cmake)
foreach(recipe IN LISTS RATELOCK_RECIPES)
  string(MAKE_C_IDENTIFIER "recipe_${recipe}" name)
  ratelock_manual_recipe(${recipe} ${name})
endforeach()
ratelock_manual_reasons(manual_reasons)
ratelock_written_line(manual_written)
ratelock_manual_statuses(manual_statuses)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${RATELOCK_TEXT_SOURCES})
set(RATELOCK_MANUAL_PAGE ${PROJECT_BINARY_DIR}/man/RATEHI.1)
configure_file(${PROJECT_SOURCE_DIR}/man/RATEHI.1 ${RATELOCK_MANUAL_PAGE}
  @ONLY)
