tvo_add_test(NAME runtime_event_handler_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_event_handler.cpp
  LIBS telvo_classes
  TIMEOUT 60)
