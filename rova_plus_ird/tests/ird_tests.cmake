# Tests of the TS-over-UDP input.
set(ROVA_IRD_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})
tvo_add_test(NAME rova_ird_clock_tests
  SOURCES ${ROVA_IRD_TEST_DIR}/test_ird_clock.cpp
  LIBS rova_ird)

tvo_add_test(NAME rova_ird_queue_tests
  SOURCES ${ROVA_IRD_TEST_DIR}/test_es_queue.cpp
  LIBS rova_ird telvo_classes_testing)

tvo_add_test(NAME rova_ird_source_tests
  SOURCES ${ROVA_IRD_TEST_DIR}/test_ts_udp_source.cpp
  LIBS rova_ird telvo_classes_testing)

tvo_add_test(NAME rova_ird_parser_tests
  SOURCES ${ROVA_IRD_TEST_DIR}/test_ts_parser.cpp
  LIBS rova_ird telvo_classes_testing
  TIMEOUT 120)
