# Display path of the loop player: the display controller, the display core and the V4L2
# display functions (library splicer_display; the video compositor joins it from
# display_dma.cmake). The model of /dev/video2 is in tvo_platform (platform/cmake/v4l2_out.cmake).
set(SPLICER_DISPLAY_DIR ${CMAKE_CURRENT_LIST_DIR}/../display)
if(NOT TARGET splicer_display)
  add_library(splicer_display STATIC)
endif()
target_sources(splicer_display PRIVATE
  ${SPLICER_DISPLAY_DIR}/v4l2_display.cpp
  ${SPLICER_DISPLAY_DIR}/display_core.cpp
  ${SPLICER_DISPLAY_DIR}/display_controller.cpp
)
target_include_directories(splicer_display PUBLIC ${SPLICER_DISPLAY_DIR})
target_link_libraries(splicer_display PUBLIC telvo_classes tvo_platform Threads::Threads)

tvo_add_test(NAME display_v4l2_tests
  SOURCES ${SPLICER_DISPLAY_DIR}/tests/test_v4l2_out.cpp
  LIBS splicer_display telvo_classes_testing
  PROGRAM_PRIORITY
  TIMEOUT 60)

# The controller tests copy through the DMA driver's model when the drivers build it.
set(SPLICER_DISPLAY_TEST_DMA)
if(TARGET dmaxfer_builtin)
  set(SPLICER_DISPLAY_TEST_DMA dmaxfer_builtin)
endif()
tvo_add_test(NAME display_controller_tests
  SOURCES ${SPLICER_DISPLAY_DIR}/tests/test_display_controller.cpp
  LIBS splicer_display ${SPLICER_DISPLAY_TEST_DMA}
  PROGRAM_PRIORITY
  TIMEOUT 120)
