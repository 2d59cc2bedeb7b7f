# The HD-SDI input of the simulated board and what captures it: the numbered programme
# (tvo_frame_stamp), the input itself (tvo_sdi_input), the V4L2 capture device /dev/video0
# (tvo_vcap_dev), the FPGA driver's /proc/fpga files and the board boot (tvo_board), all part of
# tvo_platform. Programs of the simulated board link tvo_board_builtin.
target_sources(tvo_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/../tvo_frame_stamp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../tvo_sdi_input.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../tvo_vcap_dev.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../tvo_board.cpp)

add_library(tvo_board_builtin INTERFACE)
target_sources(tvo_board_builtin INTERFACE ${CMAKE_CURRENT_LIST_DIR}/../tvo_board_builtin.cpp)
target_link_libraries(tvo_board_builtin INTERFACE tvo_platform)

tvo_add_test(NAME sdi_capture_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/test_sdi_capture.cpp
  LIBS tvo_platform
  TIMEOUT 60)
