# tvo_ts_sender: the outside sender of the TS-over-UDP input (stream, v_pts, bus messages).
add_executable(tvo_ts_sender ${CMAKE_CURRENT_LIST_DIR}/../tools/tvo_ts_sender.cpp)
target_link_libraries(tvo_ts_sender PRIVATE rovabus)

if(TVO_BUILD_TESTS)
  tvo_add_test(NAME tvo_ts_sender_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/test_ts_sender.cpp
    LIBS rovabus telvo_classes_testing
    TIMEOUT 120)
  target_compile_definitions(tvo_ts_sender_tests PRIVATE TVO_TS_SENDER_PATH="$<TARGET_FILE:tvo_ts_sender>")
  add_dependencies(tvo_ts_sender_tests tvo_ts_sender)
endif()
