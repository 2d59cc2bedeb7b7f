# TS file demultiplexer on a 1080i clip of about 100 MB (made by ffmpeg once, kept in the build
# tree), plain and with every unit deciphered as the player does.
tvo_add_bench(NAME tsdemux_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tsdemux_bench.cpp ${CMAKE_CURRENT_LIST_DIR}/tsdemux_tea_bench.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tsdemux_clip.cpp
  LIBS player3_tsdemux player3_tea)
if(TARGET tsdemux_bench)
  target_compile_definitions(tsdemux_bench PRIVATE TSDEMUX_BENCH_CACHE="${CMAKE_BINARY_DIR}/bench/tsdemux_cache")
endif()
