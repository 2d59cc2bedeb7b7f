# Buffer-record queue and message-exchange queues (headers only, plus the compare functions).
tvo_add_test(NAME runtime_bufq_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_bufq.cpp
  LIBS telvo_classes
  TIMEOUT 120)
tvo_add_test(NAME runtime_msg_excg_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_msg_excg.cpp
  LIBS telvo_classes
  TIMEOUT 120)
