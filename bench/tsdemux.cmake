# TS file demultiplexer on a 1080i clip of about 100 MB (made by ffmpeg once, kept in the build tree).
# The enciphered variant deciphers every unit as the player does; it needs the deciphering library.
set(TSDEMUX_BENCH_SOURCES ${CMAKE_CURRENT_LIST_DIR}/tsdemux_bench.cpp)
set(TSDEMUX_BENCH_LIBS player3_tsdemux)
if(TARGET player3_tea)
  list(APPEND TSDEMUX_BENCH_SOURCES ${CMAKE_CURRENT_LIST_DIR}/tsdemux_tea_bench.cpp)
  list(APPEND TSDEMUX_BENCH_LIBS player3_tea)
endif()
tvo_add_bench(NAME tsdemux_bench
  SOURCES ${TSDEMUX_BENCH_SOURCES}
  LIBS ${TSDEMUX_BENCH_LIBS})
if(TARGET tsdemux_bench)
  target_compile_definitions(tsdemux_bench PRIVATE TSDEMUX_BENCH_CACHE="${CMAKE_BINARY_DIR}/bench/tsdemux_cache")
endif()
