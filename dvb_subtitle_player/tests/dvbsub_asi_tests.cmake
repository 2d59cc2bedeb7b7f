# The ASI output task on the simulated board: the tsemit driver (tsemit_builtin) and its port's
# recording; the demultiplexer kit's model, registered by the tests that start the library.
tvo_add_test(NAME dvbsub_asi_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_asi.cpp
  LIBS dvb_subtitle_player tppss_api tsemit_builtin tvo_tppss tvo_tppss_dmx tvo_kapi telvo_classes_testing
  TIMEOUT 180)
