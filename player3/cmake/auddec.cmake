# The engine's audio decoders (library player3_auddec): the IL client of the DSP audio decoder
# with the level control, and the AC-3 pass-through with its silence frames, which ffmpeg's AC-3
# encoder makes at build time. The OpenMAX event handling is the one shared by the engine's IL
# clients (player3_omx_comp).
set(PLAYER3_OMX_COMP_DIR ${CMAKE_CURRENT_LIST_DIR}/../tvo_av_omx_comp)

set(PLAYER3_AC3_SILENCE_C ${CMAKE_CURRENT_BINARY_DIR}/ac3_silence_frames.c)
add_custom_command(OUTPUT ${PLAYER3_AC3_SILENCE_C}
  COMMAND ${CMAKE_COMMAND} -DOUT=${PLAYER3_AC3_SILENCE_C} -P ${PLAYER3_OMX_COMP_DIR}/gen_ac3_silence.cmake
  DEPENDS ${PLAYER3_OMX_COMP_DIR}/gen_ac3_silence.cmake
  COMMENT "AC-3 silence frames with ffmpeg")
add_library(player3_auddec STATIC
  ${PLAYER3_OMX_COMP_DIR}/src/aud_dec.cpp
  ${PLAYER3_OMX_COMP_DIR}/src/ac3_aud_dec.cpp
  ${PLAYER3_AC3_SILENCE_C})
target_include_directories(player3_auddec PUBLIC ${PLAYER3_OMX_COMP_DIR})
target_link_libraries(player3_auddec PUBLIC player3_omx_comp player3_bufq tvo_omx telvo_classes Threads::Threads)

# Against ffmpeg's decode of the same clips (mp2, AAC), ffmpeg's spdif demuxer and a52dec.
tvo_add_test(NAME player3_auddec_tests
  SOURCES ${PLAYER3_OMX_COMP_DIR}/tests/test_auddec.cpp ${PLAYER3_OMX_COMP_DIR}/tests/test_ac3_passthrough.cpp
  LIBS player3_auddec player3_tsdemux player3_ts_clips telvo_classes_testing
  TIMEOUT 600)
