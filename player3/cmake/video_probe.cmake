# Probes of a clip's video (library player3_probe): one field per PES, and H.264 MBAFF.
add_library(player3_probe STATIC ${CMAKE_CURRENT_LIST_DIR}/../spotd_video_probe.cpp)
target_include_directories(player3_probe PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(player3_probe PUBLIC telvo_classes)

# Makes its clips with ffmpeg and checks them with ffprobe and ffmpeg's header trace.
tvo_add_test(NAME player3_probe_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/test_video_probe.cpp
  LIBS player3_probe telvo_classes_testing
  TIMEOUT 300)
