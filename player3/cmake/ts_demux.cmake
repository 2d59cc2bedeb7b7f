# TS file input and demultiplexer: a read-only window mapped over the clip, cut into units per PID.
add_library(player3_tsdemux STATIC ${CMAKE_CURRENT_LIST_DIR}/../mpeg2ts_demux.cpp)
target_include_directories(player3_tsdemux PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(player3_tsdemux PUBLIC telvo_classes)

# Clips made by ffmpeg and a small TS writer, for every test of the TS parse chain.
if(TVO_BUILD_TESTS)
  add_library(player3_ts_clips STATIC ${CMAKE_CURRENT_LIST_DIR}/../tests/ts_clips.cpp)
  target_include_directories(player3_ts_clips PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../tests)
  target_link_libraries(player3_ts_clips PUBLIC telvo_classes_testing GTest::gtest)
endif()

tvo_add_test(NAME player3_tsdemux_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/test_ts_demux.cpp
  LIBS player3_tsdemux player3_ts_clips telvo_classes_testing
  TIMEOUT 600)
