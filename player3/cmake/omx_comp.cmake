# OpenMAX IL clients of the engine (tvo_av_omx_comp): the names of IL error codes (library
# player3_omx_err, which the loop player's clients link too), the event handling shared by the
# components and the video decoder client (library player3_omx_comp).
set(PLAYER3_OMX_DIR ${CMAKE_CURRENT_LIST_DIR}/../tvo_av_omx_comp)
add_library(player3_omx_err STATIC ${PLAYER3_OMX_DIR}/src/tvo_omx_err.cpp)
target_include_directories(player3_omx_err PUBLIC ${PLAYER3_OMX_DIR})
target_link_libraries(player3_omx_err PUBLIC tvo_omx)

add_library(player3_omx_comp STATIC
  ${PLAYER3_OMX_DIR}/src/tvo_omx_ev_handler.cpp
  ${PLAYER3_OMX_DIR}/src/vid_dec.cpp)
target_include_directories(player3_omx_comp PUBLIC ${PLAYER3_OMX_DIR})
target_link_libraries(player3_omx_comp PUBLIC player3_omx_err player3_bufq tvo_omx telvo_classes Threads::Threads)

# Decodes clips made by ffmpeg through the board's decoder model and compares with ffmpeg.
tvo_add_test(NAME player3_viddec_tests
  SOURCES ${PLAYER3_OMX_DIR}/tests/test_vid_dec.cpp
  LIBS player3_omx_comp player3_tsdemux player3_ts_clips telvo_classes_testing
  TIMEOUT 600)
