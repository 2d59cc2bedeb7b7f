# Semaphore, fixed ring, time, text and media helpers.
tvo_add_test(NAME runtime_utils_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_utils.cpp
  LIBS telvo_classes)
