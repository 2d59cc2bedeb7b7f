# Tests of the subtitle player's pieces. The generator of ".dvb" files is dvb_file_gen.h.
add_library(dvb_subtitle_test_log INTERFACE)
target_include_directories(dvb_subtitle_test_log INTERFACE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(dvb_subtitle_test_log INTERFACE dvb_subtitle_player telvo_classes_testing)

tvo_add_test(NAME dvb_psi_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_psi_tables.cpp
  LIBS dvb_subtitle_player
  TIMEOUT 60)

tvo_add_test(NAME dvb_reader_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_dvb_reader.cpp ${CMAKE_CURRENT_LIST_DIR}/test_es_queue_store.cpp
  LIBS dvb_subtitle_test_log
  TIMEOUT 60)

tvo_add_test(NAME dvb_config_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_dvb_config.cpp
  LIBS dvb_subtitle_test_log
  TIMEOUT 60)

# The factory, its command queue and the keepalive client: fixed queue names.
tvo_add_test(NAME dvb_factory_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_subtitle_factory.cpp
  LIBS dvb_subtitle_test_log
  IPCNS
  TIMEOUT 120)

# The test generator's display sets against ffmpeg's dvbsub decoder.
tvo_add_test(NAME dvb_generator_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_dvb_gen_ffmpeg.cpp
  LIBS dvb_subtitle_player
  TIMEOUT 120)
