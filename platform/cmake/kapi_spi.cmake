# The kernel-API layer's SPI core, V4L2 subdevices, the board FPGA driver's exports and the
# GV7601 SDI receiver on the SPI bus (platform/kapi), for the SDI receiver driver (drivers/sdirx).
target_sources(tvo_kapi PRIVATE
  ${TVO_KAPI_DIR}/kapi_spi.cpp
  ${TVO_KAPI_DIR}/kapi_v4l2.cpp
  ${TVO_KAPI_DIR}/kapi_fpga.cpp
  ${TVO_KAPI_DIR}/kapi_gv7601.cpp)

tvo_add_test(NAME kapi_spi_tests
  SOURCES ${TVO_KAPI_DIR}/tests/test_kapi_spi.cpp
  LIBS tvo_kapi)
