tvo_add_test(NAME runtime_log_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_log.cpp
  LIBS telvo_classes)
