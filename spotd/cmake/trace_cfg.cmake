# Trace configuration of the media cores (library spotd_trace_cfg): the start-up request that
# switches the cores' OpenMAX IL debug logging on, over the board's inter-processor queues.
add_library(spotd_trace_cfg STATIC ${CMAKE_CURRENT_LIST_DIR}/../trace_cfg.cpp)
target_include_directories(spotd_trace_cfg PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(spotd_trace_cfg PUBLIC tvo_platform Threads::Threads)

# Against the servers the board boot starts; each case on a board of its own (a child process).
# spotd asks for SCHED_RR before this runs, so the binary takes the programs' priority.
tvo_add_test(NAME spotd_trace_cfg_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/test_trace_cfg.cpp
  LIBS spotd_trace_cfg
  PROGRAM_PRIORITY
  TIMEOUT 60)
