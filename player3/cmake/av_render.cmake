# The A/V renderer (library player3_av_render): times the scaled frames, hands them to the
# display controller and reports each asset's start and end. The subtitle burn-in, the audio
# render and the audio loop it calls are linked by the programs.
set(PLAYER3_AV_RENDER_DIR ${CMAKE_CURRENT_LIST_DIR}/../av_render)
add_library(player3_av_render STATIC
  ${PLAYER3_AV_RENDER_DIR}/video_renderer.cpp
  ${PLAYER3_AV_RENDER_DIR}/video_renderer_c_interface.cpp)
target_include_directories(player3_av_render PUBLIC ${PLAYER3_AV_RENDER_DIR})
target_link_libraries(player3_av_render PUBLIC player3_bufq player3_records splicer_display telvo_classes rt
                      Threads::Threads)

# Fixed queue names: in an IPC namespace. The renderer's thread times frames and reports against
# the clock, so the binary takes the programs' real-time priority.
tvo_add_test(NAME player3_av_render_tests
  SOURCES ${PLAYER3_AV_RENDER_DIR}/tests/test_av_render.cpp
  LIBS player3_av_render telvo_classes_testing
  IPCNS
  PROGRAM_PRIORITY
  TIMEOUT 180)
if(TARGET player3_av_render_tests)
  target_include_directories(player3_av_render_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../tests)
endif()

# The renderer in front of the real display controller on the simulated board: copies through
# the DMA driver's model when the drivers build it; the test binary takes the programs'
# real-time priority, as the board's programs do.
set(PLAYER3_AV_RENDER_TEST_DMA)
if(TARGET dmaxfer_builtin)
  set(PLAYER3_AV_RENDER_TEST_DMA dmaxfer_builtin)
endif()
tvo_add_test(NAME player3_av_render_display_tests
  SOURCES ${PLAYER3_AV_RENDER_DIR}/tests/test_av_render_display.cpp
  LIBS player3_av_render ${PLAYER3_AV_RENDER_TEST_DMA}
  IPCNS
  PROGRAM_PRIORITY
  TIMEOUT 180)
if(TARGET player3_av_render_display_tests)
  target_include_directories(player3_av_render_display_tests PRIVATE ${CMAKE_SOURCE_DIR}/splicer/display/tests)
endif()
