# DMA transfer client (dmaxfer_client: a small library of its own, also linked by spotd
# and overlayd) and the video compositor of the display path (part of splicer_display).
set(SPLICER_DISPLAY_DMA_DIR ${CMAKE_CURRENT_LIST_DIR}/../display)

add_library(dmaxfer_client STATIC ${SPLICER_DISPLAY_DMA_DIR}/dmaxfer_client.cpp)
target_include_directories(dmaxfer_client PUBLIC ${SPLICER_DISPLAY_DMA_DIR})
target_link_libraries(dmaxfer_client PUBLIC dmaxfer_uapi tvo_platform)

if(NOT TARGET splicer_display)
  add_library(splicer_display STATIC)
  target_include_directories(splicer_display PUBLIC ${SPLICER_DISPLAY_DMA_DIR})
endif()
target_sources(splicer_display PRIVATE ${SPLICER_DISPLAY_DMA_DIR}/video_compositor.cpp)
target_link_libraries(splicer_display PUBLIC dmaxfer_client telvo_classes tvo_platform)

tvo_add_test(NAME display_dma_tests
  SOURCES ${SPLICER_DISPLAY_DMA_DIR}/tests/test_dmaxfer_client.cpp
          ${SPLICER_DISPLAY_DMA_DIR}/tests/test_video_compositor.cpp
  LIBS splicer_display dmaxfer_client dmaxfer tvo_kapi tvo_kapi_testing
  TIMEOUT 120)
