# TS file seek (library spotd_ts_seek): the I-frame packet at or before a wanted time, read
# through a memory-mapped window, enciphered units deciphered to read their type.
add_library(spotd_ts_seek STATIC ${CMAKE_CURRENT_LIST_DIR}/../spotd_ts_seek.cpp)
target_include_directories(spotd_ts_seek PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(spotd_ts_seek PUBLIC player3_tea telvo_classes)

# Against ffprobe's key frames on clips made by ffmpeg (and copies with garbage, enciphered,
# cut, read-only), crafted units from the TS writer of the player's tests.
tvo_add_test(NAME spotd_ts_seek_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/test_ts_seek.cpp
  LIBS spotd_ts_seek player3_ts_clips telvo_classes_testing
  TIMEOUT 600)
