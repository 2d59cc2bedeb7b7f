tvo_add_test(NAME runtime_ring_buf_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_ring_buf.cpp
  LIBS telvo_classes)
