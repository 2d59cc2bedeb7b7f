tvo_add_test(NAME runtime_fault_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_fault.cpp
  LIBS telvo_classes)
