# Tests of the object registry and the sinks. The registry and sink tests bring class tables of
# their own (the library's is then not linked in); the queue tests run in IPC namespaces of their own.
if(NOT TVO_BUILD_TESTS)
  return()
endif()

tvo_add_test(NAME cueBroker_registry_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/registry_test.cpp
  LIBS cueBroker telvo_classes_testing
  TIMEOUT 60)

tvo_add_test(NAME cueBroker_sinks_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sinks_test.cpp
  LIBS cueBroker telvo_classes_testing
  IPCNS
  TIMEOUT 60)
target_include_directories(cueBroker_sinks_test PRIVATE ${CMAKE_SOURCE_DIR}/telvo_classes)

# Configuration files on the program's own class table: filters, triggers and sinks together.
tvo_add_test(NAME cueBroker_config_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/config_e2e_test.cpp
  LIBS cueBroker telvo_classes_testing
  IPCNS
  TIMEOUT 60)
target_include_directories(cueBroker_config_e2e_test PRIVATE ${CMAKE_SOURCE_DIR}/telvo_classes)
