# Audio fingerprint throughput against fpcalc, and the fixed-point FFT.
set(TRIGGER_BENCH_TESTS_DIR ${CMAKE_CURRENT_LIST_DIR}/../splicer/trigger/tests)
tvo_add_bench(NAME trigger_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/trigger_bench.cpp ${TRIGGER_BENCH_TESTS_DIR}/afp_test_support.cpp
  LIBS splicer_trigger)
if(TARGET trigger_bench)
  target_include_directories(trigger_bench PRIVATE ${TRIGGER_BENCH_TESTS_DIR})
  target_compile_definitions(trigger_bench PRIVATE AFP_TEST_SCRIPT_DIR="${TRIGGER_BENCH_TESTS_DIR}")
endif()
