tvo_add_test(NAME runtime_msgq_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_msgq.cpp
  LIBS telvo_classes
  IPCNS
  TIMEOUT 60)
