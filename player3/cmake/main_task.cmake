# The engine's main task (library player3_main_task). The components it creates are linked by
# the programs; its tests link the test doubles of tests/component_doubles.cpp and
# tests/decoder_doubles.cpp instead.
add_library(player3_main_task STATIC ${CMAKE_CURRENT_LIST_DIR}/../spotd_main_task.cpp)
target_include_directories(player3_main_task PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(player3_main_task PUBLIC player3_bufq player3_rescue player3_cmd player3_island telvo_classes rt
                      Threads::Threads)

# Runs in an IPC namespace: the task's queue and the outside queues it writes are fixed names.
tvo_add_test(NAME player3_main_task_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/test_main_task.cpp
          ${CMAKE_CURRENT_LIST_DIR}/../tests/component_doubles.cpp
          ${CMAKE_CURRENT_LIST_DIR}/../tests/decoder_doubles.cpp
          ${CMAKE_CURRENT_LIST_DIR}/../tests/ts_parse_double.cpp
  LIBS player3_main_task telvo_classes_testing
  IPCNS
  TIMEOUT 180)
