# The watermark presence test against the time it has, and kissfft's int32_t 8192-point real FFT
# beside Debian's float one. The two kissfft builds share their symbols: one binary each.
set(AWM_BENCH_TESTS_DIR ${CMAKE_CURRENT_LIST_DIR}/../splicer/trigger/tests)
tvo_add_bench(NAME awm_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/awm_bench.cpp ${AWM_BENCH_TESTS_DIR}/afp_test_support.cpp
  LIBS splicer_trigger_task splicer_trigger kissfft_int32)
if(TARGET awm_bench)
  target_include_directories(awm_bench PRIVATE ${AWM_BENCH_TESTS_DIR})
  target_compile_definitions(awm_bench PRIVATE AFP_TEST_SCRIPT_DIR="${AWM_BENCH_TESTS_DIR}")
  pkg_check_modules(KISSFFT_FLOAT IMPORTED_TARGET kissfft-float)
  if(KISSFFT_FLOAT_FOUND)
    tvo_add_bench(NAME kissfft_float_bench
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/kissfft_float_bench.cpp
      LIBS PkgConfig::KISSFFT_FLOAT)
  endif()
endif()
