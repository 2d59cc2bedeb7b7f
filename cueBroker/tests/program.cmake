# The program cueBroker: its library side in process (operations log, test hooks, generators,
# self-tests), the trigger self-test alone, and the program itself run with its peers. Each binary
# has an IPC namespace of its own.
if(NOT TVO_BUILD_TESTS)
  return()
endif()

tvo_add_test(NAME cueBroker_program_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/program_test.cpp
  LIBS cueBroker telvo_classes_testing
  IPCNS
  TIMEOUT 60)
target_include_directories(cueBroker_program_test PRIVATE ${CMAKE_SOURCE_DIR}/telvo_classes)

tvo_add_test(NAME cueBroker_selftest_triggers_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/selftest_triggers_test.cpp
  LIBS cueBroker telvo_classes_testing
  IPCNS
  TIMEOUT 60)
target_include_directories(cueBroker_selftest_triggers_test PRIVATE ${CMAKE_SOURCE_DIR}/telvo_classes)
