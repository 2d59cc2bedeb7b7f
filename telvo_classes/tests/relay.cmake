tvo_add_test(NAME runtime_relay_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_relay.cpp
  LIBS telvo_classes
  IPCNS
  TIMEOUT 60)
