# The video decoder of the simulated board ("OMX.TI.DUCATI.VIDDEC", part of tvo_omx): it decodes
# H.264 and MPEG-2 units with libavcodec into padded NV12 pictures.
pkg_check_modules(TVO_VIDDEC_AV REQUIRED IMPORTED_TARGET libavcodec libavutil)
target_sources(tvo_omx PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../omx/ducati_video_decoder.cpp)
target_link_libraries(tvo_omx PRIVATE PkgConfig::TVO_VIDDEC_AV)
