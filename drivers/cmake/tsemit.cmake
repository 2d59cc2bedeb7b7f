# The TS output driver (kernel module tsemit, /dev/tsemit), built against the kernel-API
# layer of platform/kapi and the TPPSS block of the simulated board (platform/tvo_tppss).
set(TSEMIT_DIR ${CMAKE_CURRENT_LIST_DIR}/../tsemit)
tvo_add_kernel_module(NAME tsemit
  SOURCES ${TSEMIT_DIR}/tso_top.c ${TSEMIT_DIR}/tso_ioctl.c ${TSEMIT_DIR}/tso_list.c
          ${TSEMIT_DIR}/tso_core.c ${TSEMIT_DIR}/tso_misc.c ${TSEMIT_DIR}/tso_dma.c
  INCLUDES ${TSEMIT_DIR} ${CMAKE_SOURCE_DIR}/platform/tppss)
target_link_libraries(tsemit PUBLIC tvo_tppss)

# The requests and records of /dev/tsemit, for user programs.
add_library(tsemit_uapi INTERFACE)
target_include_directories(tsemit_uapi INTERFACE ${TSEMIT_DIR})

# Simulated board: a program (or test) that links this has the module loaded and /dev/tsemit
# made from its start (parameters from TVO_TSEMIT_ARGS). It carries the module's objects: link
# either this or tsemit, not both.
add_library(tsemit_builtin INTERFACE)
target_sources(tsemit_builtin INTERFACE ${TSEMIT_DIR}/tsemit_builtin.cpp $<TARGET_OBJECTS:tsemit>)
target_link_libraries(tsemit_builtin INTERFACE tvo_kapi tvo_tppss)

tvo_add_test(NAME tsemit_tests
  SOURCES ${TSEMIT_DIR}/tests/test_tsemit.cpp
  LIBS tsemit tsemit_uapi tvo_tppss tvo_kapi tvo_kapi_testing
  TIMEOUT 120)

tvo_add_test(NAME tsemit_builtin_tests
  SOURCES ${TSEMIT_DIR}/tests/test_tsemit_builtin.cpp
  LIBS tsemit_builtin tsemit_uapi tvo_kapi)
