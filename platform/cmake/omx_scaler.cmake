# The video scaler of the simulated board ("OMX.TI.VPSSM3.VFPC.INDTXSCWB", part of tvo_omx): it
# converts and scales with libswscale, which only this model links.
pkg_check_modules(TVO_SCALER_SWS REQUIRED IMPORTED_TARGET libswscale libavutil)
target_sources(tvo_omx PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../omx/vpss_scaler.cpp)
target_link_libraries(tvo_omx PRIVATE PkgConfig::TVO_SCALER_SWS)
