# Tests of the queue wrapper and the event dispatcher: real queues, each binary in an IPC
# namespace of its own (the library queue is 32 messages of 8192 bytes).
if(NOT TVO_BUILD_TESTS)
  return()
endif()

tvo_add_test(NAME cueBroker_telvomq_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_telvomq.cpp ${CMAKE_CURRENT_LIST_DIR}/steal_after_count.cpp
  LIBS cueBroker telvo_classes_testing ${CMAKE_DL_LIBS}
  IPCNS
  TIMEOUT 120)
target_include_directories(cueBroker_telvomq_test PRIVATE ${CMAKE_SOURCE_DIR}/telvo_classes)

tvo_add_test(NAME cueBroker_dispatcher_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_telvogel.cpp ${CMAKE_CURRENT_LIST_DIR}/steal_after_count.cpp
  LIBS cueBroker telvo_classes_testing ${CMAKE_DL_LIBS}
  IPCNS
  TIMEOUT 180)
target_include_directories(cueBroker_dispatcher_test PRIVATE ${CMAKE_SOURCE_DIR}/telvo_classes)
