# The SDI receiver driver (kernel module sdirx: the GV7601 on SPI "sdirx", its V4L2 subdevice and
# /dev/sdirx), built against the kernel-API layer of platform/kapi.
set(SDIRX_DIR ${CMAKE_CURRENT_LIST_DIR}/../sdirx)
tvo_add_kernel_module(NAME sdirx SOURCES ${SDIRX_DIR}/sdirx.c INCLUDES ${SDIRX_DIR})

# Simulated board: a program (or test) that links this has the module loaded from its start
# (parameters from TVO_SDIRX_ARGS), so /dev/sdirx answers and /dev/video0 asks the receiver for
# the input's standard. It carries the module's objects: link either this or sdirx, not both.
add_library(sdirx_builtin INTERFACE)
target_sources(sdirx_builtin INTERFACE ${SDIRX_DIR}/sdirx_builtin.cpp $<TARGET_OBJECTS:sdirx>)
target_link_libraries(sdirx_builtin INTERFACE tvo_kapi)

tvo_add_test(NAME sdirx_tests
  SOURCES ${SDIRX_DIR}/tests/test_sdirx.cpp
  LIBS sdirx sdirx_uapi tvo_kapi tvo_kapi_testing
  TIMEOUT 60)
