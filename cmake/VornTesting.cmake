# vorn_add_test(NAME SOURCES ... [LIBS ...] [RESOURCE_LOCK ...] [ENV ...] [TIMEOUT s] [GUI])
# One CTest test per executable, run under the C.UTF-8 locale with Qt's offscreen platform, and
# labelled with its layer (vorn_test_layer).
find_package(GTest REQUIRED)

# The layer of the tests in the current folder: the longest leading part of its path under tests/
# that is a folder of the project (tests/server/ws -> "server/ws", tests/app/startup -> "app",
# tests/scripts -> "scripts").
function(vorn_test_layer out)
  file(RELATIVE_PATH _rel ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  set(_layer "")
  set(_prefix "")
  string(REPLACE "/" ";" _parts "${_rel}")
  foreach(_part IN LISTS _parts)
    if(_prefix STREQUAL "")
      set(_prefix ${_part})
    else()
      set(_prefix ${_prefix}/${_part})
    endif()
    if(IS_DIRECTORY ${PROJECT_SOURCE_DIR}/${_prefix})
      set(_layer ${_prefix})
    endif()
  endforeach()
  if(_layer STREQUAL "" OR _layer STREQUAL "tests")
    message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR} is no folder of a layer under tests/")
  endif()
  set(${out} ${_layer} PARENT_SCOPE)
endfunction()

# Gives tests of the current folder their layer's label, and only that one.
function(vorn_label_tests)
  vorn_test_layer(_layer)
  set_tests_properties(${ARGN} PROPERTIES LABELS "${_layer}")
endfunction()

function(vorn_add_test name)
  cmake_parse_arguments(T "GUI" "TIMEOUT" "SOURCES;LIBS;RESOURCE_LOCK;ENV" ${ARGN})
  if(T_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "vorn_add_test(${name}): unknown arguments ${T_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${name} ${T_SOURCES})
  if(T_GUI)
    target_link_libraries(${name} PRIVATE vorn_test_main_gui)
  else()
    target_link_libraries(${name} PRIVATE vorn_test_main)
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock)
  # Tests that can log send their records to an endpoint of their own, never to the logging
  # server's fixed port, where the tests of the whole program listen; the tests that hold that
  # port keep the default endpoint.
  vorn_test_layer(_layer)
  if(NOT _layer MATCHES "^(core|rtl)$" AND NOT "port_7337" IN_LIST T_RESOURCE_LOCK)
    target_link_libraries(${name} PRIVATE vorn_test_log_server_main)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  vorn_label_tests(${name})
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "LC_ALL=C.UTF-8;LANG=C.UTF-8;LANGUAGE=;TZ=UTC;QT_QPA_PLATFORM=offscreen;VORN_SOURCE_DIR=${PROJECT_SOURCE_DIR};VORN_TESTDATA_DIR=${PROJECT_SOURCE_DIR}/tests/data;${T_ENV}")
  if(T_RESOURCE_LOCK)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${T_RESOURCE_LOCK}")
  endif()
endfunction()
