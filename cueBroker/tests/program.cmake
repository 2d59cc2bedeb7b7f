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

tvo_add_test(NAME cueBroker_program_run_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/program_run_test.cpp
  IPCNS
  TIMEOUT 60)
add_dependencies(cueBroker_program_run_test cueBrokerProgram cueBroker_dtmf_peer)
target_include_directories(cueBroker_program_run_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(cueBroker_program_run_test PRIVATE rt)
target_compile_definitions(cueBroker_program_run_test PRIVATE
  TVO_CUE_BROKER="$<TARGET_FILE:cueBrokerProgram>"
  TVO_DTMF_PEER="$<TARGET_FILE:cueBroker_dtmf_peer>")
