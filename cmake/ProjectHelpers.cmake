# vorn_add_library(name SOURCES ... DEPS ...): a static subsystem library
# linked into the module; the project root is its include root.
function(vorn_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE vorn_warnings)
endfunction()

# add_project_test(name SOURCES ... LIBS ... [ENVIRONMENT VAR=value]
#                  [TEST_PREFIX prefix] [RUN_SERIAL]): one GoogleTest executable, registered
# with CTest case by case. ENVIRONMENT is set for every case (for settings a
# process reads once, such as VORN_ACP); TEST_PREFIX keeps apart the cases of
# one source built into several executables; RUN_SERIAL keeps the cases whose
# limits are measured in wall-clock time from running beside other tests.
function(add_project_test name)
  cmake_parse_arguments(ARG "RUN_SERIAL" "TEST_PREFIX" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main vorn_warnings)
  set(properties "")
  if(ARG_RUN_SERIAL)
    list(APPEND properties RUN_SERIAL TRUE)
  endif()
  if(ARG_ENVIRONMENT)
    list(APPEND properties ENVIRONMENT "${ARG_ENVIRONMENT}")
  endif()
  # Names as the cases give them, never the printed bytes of a parameter.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_PREFIX "${ARG_TEST_PREFIX}" NO_PRETTY_VALUES
    PROPERTIES ${properties} LABELS "${ARG_LABELS}")
endfunction()
