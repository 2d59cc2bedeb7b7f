# Contiguous physical memory of the simulated board: the cross-process allocator, the CMEM
# stand-in and the DOMX address translation, part of tvo_platform.
target_sources(tvo_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/../tvo_physalloc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../tvo_cmem.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../domx_core.cpp)

tvo_add_test(NAME physalloc_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/test_physalloc.cpp
  LIBS tvo_platform
  TIMEOUT 120)
