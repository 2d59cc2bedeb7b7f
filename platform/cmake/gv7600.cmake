# The SDI transmitter's register device of the simulated board (/dev/gv7600), part of
# tvo_platform; it takes the SDI receiver driver's peek/poke record (drivers/sdirx).
target_sources(tvo_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../tvo_gv7600.cpp)
target_link_libraries(tvo_platform PUBLIC sdirx_uapi)

tvo_add_test(NAME gv7600_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/test_gv7600.cpp
  LIBS tvo_platform)
