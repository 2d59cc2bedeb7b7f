# The video scaler's IL client and the dynamic squeeze (library player3_scaler), on the event
# handling shared by the engine's IL clients (player3_omx_comp). The squeeze asks the main task
# for the frames queued at the display and sends through its overlay sender.
set(PLAYER3_SCALER_DIR ${CMAKE_CURRENT_LIST_DIR}/../tvo_av_omx_comp)
add_library(player3_scaler STATIC
  ${PLAYER3_SCALER_DIR}/src/scalar_omx_comp.cpp
  ${PLAYER3_SCALER_DIR}/src/scalar_squeeze.cpp
  ${PLAYER3_SCALER_DIR}/src/scalar_query.cpp)
target_include_directories(player3_scaler PUBLIC ${PLAYER3_SCALER_DIR})
target_link_libraries(player3_scaler PUBLIC player3_omx_comp tvo_omx player3_bufq player3_main_task telvo_classes Threads::Threads)

# Decoded frames of ffmpeg through the board's scaler model, against ffmpeg's own scaling; the
# overlay daemon's queue is a fixed name (IPC namespace).
tvo_add_test(NAME player3_scaler_tests
  SOURCES ${PLAYER3_SCALER_DIR}/tests/test_scaler.cpp
          ${CMAKE_CURRENT_LIST_DIR}/../tests/component_doubles.cpp
          ${CMAKE_CURRENT_LIST_DIR}/../tests/decoder_doubles.cpp
          ${CMAKE_CURRENT_LIST_DIR}/../tests/ts_parse_double.cpp
  LIBS player3_scaler player3_omx_comp player3_tsdemux player3_main_task player3_ts_clips telvo_classes_testing
  IPCNS
  TIMEOUT 600)
if(TARGET player3_scaler_tests)
  target_include_directories(player3_scaler_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../tests)
endif()
