# "play_dve" through the main task, the real TS parse and the video component task: the frames of
# the scaler's output queue against ffmpeg, the overlay daemon's queue read as overlayd would
# (IPC namespace: fixed queue names).
set(PLAYER3_PLAY_DVE_DIR ${CMAKE_CURRENT_LIST_DIR}/../tvo_av_omx_comp)
tvo_add_test(NAME player3_play_dve_tests
  SOURCES ${PLAYER3_PLAY_DVE_DIR}/tests/test_play_dve.cpp
          ${CMAKE_CURRENT_LIST_DIR}/../tests/component_doubles.cpp
  LIBS player3_tsparse player3_main_task player3_dec_comps player3_ts_clips telvo_classes_testing
  IPCNS
  TIMEOUT 600)
if(TARGET player3_play_dve_tests)
  target_include_directories(player3_play_dve_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../tests)
  # the main task, the TS parse and the scaler name each other: the linker takes them together
  target_link_libraries(player3_play_dve_tests PRIVATE
    "$<LINK_GROUP:RESCAN,player3_main_task,player3_tsparse,player3_dec_comps,player3_scaler>")
endif()
