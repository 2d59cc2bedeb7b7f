# Copy throughput of the video compositor (one 1920x1080 YUYV output frame through
# /dev/dmaxfer0 of the simulated board) against plain memcpy of the same bytes.
tvo_add_bench(NAME compositor_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/compositor_bench.cpp
  LIBS splicer_display dmaxfer_client dmaxfer tvo_kapi)
