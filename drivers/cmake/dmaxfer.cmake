# The DMA transfer driver (kernel module dmaxfer, /dev/dmaxfer0), built against the
# kernel-API layer of platform/kapi.
set(DMAXFER_DIR ${CMAKE_CURRENT_LIST_DIR}/../dmaxfer)
tvo_add_kernel_module(NAME dmaxfer SOURCES ${DMAXFER_DIR}/dmaxfer.c INCLUDES ${DMAXFER_DIR})

# The requests and records of /dev/dmaxfer0, for user programs.
add_library(dmaxfer_uapi INTERFACE)
target_include_directories(dmaxfer_uapi INTERFACE ${DMAXFER_DIR})

# Simulated board: a program (or test) that links this has the module loaded from its
# start (parameters from TVO_DMAXFER_ARGS), so its /dev/dmaxfer0 answers. It carries the
# module's objects: link either this or dmaxfer, not both.
add_library(dmaxfer_builtin INTERFACE)
target_sources(dmaxfer_builtin INTERFACE ${DMAXFER_DIR}/dmaxfer_builtin.cpp $<TARGET_OBJECTS:dmaxfer>)
target_link_libraries(dmaxfer_builtin INTERFACE tvo_kapi)

tvo_add_test(NAME dmaxfer_tests
  SOURCES ${DMAXFER_DIR}/tests/test_dmaxfer.cpp
  LIBS dmaxfer dmaxfer_uapi tvo_kapi tvo_kapi_testing
  TIMEOUT 120)
