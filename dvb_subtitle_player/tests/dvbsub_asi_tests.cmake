# The ASI output task on the simulated board: the tsemit driver (tsemit_builtin) and its port's
# recording; the demultiplexer devices by a test-only stand-in.
tvo_add_test(NAME dvbsub_asi_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_asi.cpp
  LIBS dvb_subtitle_player tppss_api tsemit_builtin tvo_tppss tvo_kapi telvo_classes_testing
  TIMEOUT 180)
target_include_directories(dvbsub_asi_tests PRIVATE ${CMAKE_SOURCE_DIR}/j6apps/tppss/api/tests)
