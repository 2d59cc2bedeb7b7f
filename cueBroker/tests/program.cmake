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

# The program with its neighbours: the real overlayd on a simulated board and the DTMF stand-in.
# overlayd is defined after this folder; targets are resolved when the build is generated.
if(EXISTS ${CMAKE_SOURCE_DIR}/overlayd/CMakeLists.txt)
  tvo_add_test(NAME cueBroker_milestone_e2e_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/milestone_e2e_test.cpp
    LIBS tvo_platform
    IPCNS
    TIMEOUT 60)
  add_dependencies(cueBroker_milestone_e2e_test cueBrokerProgram cueBroker_dtmf_peer overlayd)
  target_include_directories(cueBroker_milestone_e2e_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..
    ${CMAKE_SOURCE_DIR}/overlayd/tests)
  target_link_libraries(cueBroker_milestone_e2e_test PRIVATE rt)
  target_compile_definitions(cueBroker_milestone_e2e_test PRIVATE
    TVO_CUE_BROKER="$<TARGET_FILE:cueBrokerProgram>"
    TVO_DTMF_PEER="$<TARGET_FILE:cueBroker_dtmf_peer>"
    OVERLAYD_BIN="$<TARGET_FILE:overlayd>")
endif()
