# The DSP audio decoder of the simulated board ("OMX.TI.DSP.AUDDEC", part of tvo_omx): it decodes
# with libavcodec and libswresample, which only this model links. Its board-wide faults live in
# tvo_platform, where the board description sets them.
pkg_check_modules(TVO_AUDDEC_AV REQUIRED IMPORTED_TARGET libavcodec libswresample libavutil)
target_sources(tvo_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../tvo_auddec_fault.cpp)
target_sources(tvo_omx PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../omx/dsp_audio_decoder.cpp)
target_link_libraries(tvo_omx PRIVATE PkgConfig::TVO_AUDDEC_AV)

tvo_add_test(NAME omx_auddec_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/test_omx_auddec.cpp
  LIBS tvo_omx
  TIMEOUT 120)
