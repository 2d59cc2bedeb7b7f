# The video scaler's IL client and the dynamic squeeze (library player3_scaler). The squeeze asks
# the main task for the frames queued at the display and sends through its overlay sender.
add_library(player3_scaler STATIC
  ${CMAKE_CURRENT_LIST_DIR}/../tvo_av_omx_comp/scalar_omx_comp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../tvo_av_omx_comp/scalar_squeeze.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../tvo_av_omx_comp/scalar_query.cpp)
target_include_directories(player3_scaler PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../tvo_av_omx_comp)
target_link_libraries(player3_scaler PUBLIC tvo_omx player3_bufq player3_main_task telvo_classes Threads::Threads)

# Decoded frames of ffmpeg through the board's scaler model, against ffmpeg's own scaling; the
# overlay daemon's queue is a fixed name (IPC namespace).
tvo_add_test(NAME player3_scaler_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/test_scaler.cpp
          ${CMAKE_CURRENT_LIST_DIR}/../tests/component_doubles.cpp
          ${CMAKE_CURRENT_LIST_DIR}/../tests/ts_parse_double.cpp
  LIBS player3_scaler player3_main_task player3_ts_clips telvo_classes_testing
  IPCNS
  TIMEOUT 600)
