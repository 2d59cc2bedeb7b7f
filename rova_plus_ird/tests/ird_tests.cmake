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

# The decoder on the board's DSP decoder, with AAC and MPEG audio made by ffmpeg.
tvo_add_test(NAME rova_ird_adec_tests
  SOURCES ${ROVA_IRD_TEST_DIR}/test_audio_decoder.cpp
  LIBS rova_ird
  IPCNS
  TIMEOUT 180)
target_include_directories(rova_ird_adec_tests PRIVATE ${CMAKE_SOURCE_DIR}/splicer/aloop_pcm_plus_ac3/tests)

# The manager and its command port, over 127.0.0.1.
tvo_add_test(NAME rova_ird_mgr_tests
  SOURCES ${ROVA_IRD_TEST_DIR}/test_ts_on_ip_mgr.cpp
  LIBS rova_ird telvo_classes_testing
  IPCNS
  TIMEOUT 120)
