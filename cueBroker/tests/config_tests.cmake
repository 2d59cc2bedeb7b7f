# Tests of the object registry and the sinks. The registry test runs on classes of its own;
# the sink tests use real queues, each binary in an IPC namespace of its own.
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
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/../telvo_filter.h AND EXISTS ${CMAKE_CURRENT_LIST_DIR}/../telvo_trigger.h)
  tvo_add_test(NAME cueBroker_config_e2e_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/config_e2e_test.cpp
    LIBS cueBroker telvo_classes_testing
    IPCNS
    TIMEOUT 60)
  target_include_directories(cueBroker_config_e2e_test PRIVATE ${CMAKE_SOURCE_DIR}/telvo_classes)
endif()
