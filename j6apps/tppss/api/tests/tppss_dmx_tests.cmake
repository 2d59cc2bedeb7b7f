# The input half against the demultiplexer kit's model; on the simulated board (kit registered at
# start-up, tsemit driver loaded) for the input file and the loopback of TS output 0.
find_package(Boost REQUIRED)
tvo_add_test(NAME tppss_dmx_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_tppss_dmx.cpp
  LIBS tppss_api tvo_tppss_dmx
  TIMEOUT 120)
tvo_add_test(NAME tppss_dmx_board_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_tppss_dmx_board.cpp
  LIBS tppss_api tvo_tppss_dmx_builtin tsemit_builtin tsemit_uapi tvo_kapi Boost::headers
  TIMEOUT 300)
