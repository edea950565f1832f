# vorn_add_test(NAME LABEL layer SOURCES ... [LIBS ...] [RESOURCE_LOCK ...] [TIMEOUT s] [GUI])
# One CTest test per executable, run under the C.UTF-8 locale with Qt's offscreen platform.
find_package(GTest REQUIRED)

function(vorn_add_test name)
  cmake_parse_arguments(T "GUI" "LABEL;TIMEOUT" "SOURCES;LIBS;RESOURCE_LOCK;ENV" ${ARGN})
  if(NOT T_LABEL)
    message(FATAL_ERROR "vorn_add_test(${name}) needs a LABEL")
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
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    LABELS "${T_LABEL}"
    TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "LC_ALL=C.UTF-8;LANG=C.UTF-8;LANGUAGE=;TZ=UTC;QT_QPA_PLATFORM=offscreen;VORN_SOURCE_DIR=${PROJECT_SOURCE_DIR};VORN_TESTDATA_DIR=${PROJECT_SOURCE_DIR}/tests/data;${T_ENV}")
  if(T_RESOURCE_LOCK)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${T_RESOURCE_LOCK}")
  endif()
endfunction()
