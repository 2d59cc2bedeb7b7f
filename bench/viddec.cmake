# The engine's video path (decoder and scaler clients on the board's models) on the 1080i clip of
# the demultiplexer benchmark; the main task's other components are the tests' doubles.
tvo_add_bench(NAME viddec_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/viddec_bench.cpp ${CMAKE_CURRENT_LIST_DIR}/tsdemux_clip.cpp
          ${CMAKE_SOURCE_DIR}/player3/tests/component_doubles.cpp
          ${CMAKE_SOURCE_DIR}/player3/tests/decoder_doubles.cpp
          ${CMAKE_SOURCE_DIR}/player3/tests/ts_parse_double.cpp
  LIBS player3_scaler player3_omx_comp player3_tsdemux player3_main_task)
if(TARGET viddec_bench)
  target_include_directories(viddec_bench PRIVATE ${CMAKE_SOURCE_DIR}/player3/tests)
  target_compile_definitions(viddec_bench PRIVATE TSDEMUX_BENCH_CACHE="${CMAKE_BINARY_DIR}/bench/tsdemux_cache")
endif()
