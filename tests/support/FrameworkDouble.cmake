# Framework doubles for tests: shared objects named exactly like the
# framework's libraries and service modules, all in one directory that
# FrameworkDoubleLoad() opens from.

# Set in every directory that includes this file, before the guard.
set(VORN_FRAMEWORK_DOUBLE_DIR ${CMAKE_BINARY_DIR}/tests/support/doubles)
include_guard(GLOBAL)

# vorn_add_service_double(<target> NAME <soname> SOURCES ... [LIBS ...]):
# a shared object whose file name and soname are <soname> (for example
# "module.popwinmgr"), exporting what SOURCES export (CreateTelvarObject).
# It links the control library, so its objects may use SmartObjectDouble.
# A test that loads it adds add_dependencies(<test> <target>).
function(vorn_add_service_double target)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_library(${target} SHARED ${ARG_SOURCES})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE vorn_framework_double_control ${ARG_LIBS} vorn_warnings)
  target_link_options(${target} PRIVATE "LINKER:-soname,${ARG_NAME}")
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${ARG_NAME} PREFIX "" SUFFIX ""
    NO_SONAME ON
    LIBRARY_OUTPUT_DIRECTORY ${VORN_FRAMEWORK_DOUBLE_DIR})
endfunction()
