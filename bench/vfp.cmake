# Video fingerprint verification: one 720x576 NV12 fingerprint and one verification against
# memcpy of the same frame.
tvo_add_bench(NAME vfp_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vfp_bench.cpp
  LIBS splicer_trigger_task)
