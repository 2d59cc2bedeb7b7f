# The decoder component tasks (library player3_dec_comps): the audio component over the audio
# decoders or the AC-3 pass-through, the video component over the video decoder and the scaler.
# Programs link it in place of the test doubles of tests/decoder_doubles.cpp.
set(PLAYER3_DEC_COMPS_DIR ${CMAKE_CURRENT_LIST_DIR}/../tvo_av_omx_comp)
add_library(player3_dec_comps STATIC
  ${PLAYER3_DEC_COMPS_DIR}/src/spotd_auddec_comp.cpp
  ${PLAYER3_DEC_COMPS_DIR}/src/spotd_viddec_comp.cpp)
target_include_directories(player3_dec_comps PUBLIC ${PLAYER3_DEC_COMPS_DIR} ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(player3_dec_comps PUBLIC player3_auddec player3_scaler player3_omx_comp tvo_omx telvo_classes
                      Threads::Threads)

# The main task with the real TS parse and both real component tasks playing clips of ffmpeg;
# the renderers are doubles, the test empties the output queues as they would (IPC namespace:
# fixed queue names).
tvo_add_test(NAME player3_dec_comps_tests
  SOURCES ${PLAYER3_DEC_COMPS_DIR}/tests/test_dec_comps.cpp
          ${CMAKE_CURRENT_LIST_DIR}/../tests/component_doubles.cpp
  LIBS player3_tsparse player3_main_task player3_dec_comps player3_ts_clips telvo_classes_testing
  IPCNS
  TIMEOUT 600)
if(TARGET player3_dec_comps_tests)
  target_include_directories(player3_dec_comps_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../tests)
  # the main task, the TS parse and the scaler name each other: the linker takes them together
  target_link_libraries(player3_dec_comps_tests PRIVATE
    "$<LINK_GROUP:RESCAN,player3_main_task,player3_tsparse,player3_dec_comps,player3_scaler>")
endif()
