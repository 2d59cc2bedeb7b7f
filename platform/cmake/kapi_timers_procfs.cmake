# The kernel-API layer's high-resolution timers, procfs read entries and memory-mapped
# registers (kapi/hrtimer.h, kapi/procfs.h, kapi/iomem.h), kept apart from the layer's core.
target_sources(tvo_kapi PRIVATE
  ${TVO_KAPI_DIR}/kapi_hrtimer.cpp
  ${TVO_KAPI_DIR}/kapi_procfs.cpp
  ${TVO_KAPI_DIR}/kapi_iomem.cpp)

if(TVO_BUILD_TESTS)
  tvo_add_test(NAME kapi_timers_procfs_tests
    SOURCES ${TVO_KAPI_DIR}/tests/test_kapi_timers_procfs.cpp
    LIBS tvo_kapi
    TIMEOUT 60)
endif()
