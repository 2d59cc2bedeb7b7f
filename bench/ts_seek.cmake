# TS file seek on a clip of about 400 MB (made by ffmpeg once, kept in the build tree): one seek
# in a process of its own (ts_seek_once) beside ffprobe finding the same key frame, and the
# seek alone inside the process.
if(TVO_BUILD_BENCH)
  add_executable(ts_seek_once ${CMAKE_CURRENT_LIST_DIR}/ts_seek_once.cpp)
  target_link_libraries(ts_seek_once PRIVATE spotd_ts_seek)
  set_target_properties(ts_seek_once PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()
tvo_add_bench(NAME ts_seek_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ts_seek_bench.cpp
  LIBS spotd_ts_seek)
if(TARGET ts_seek_bench)
  add_dependencies(ts_seek_bench ts_seek_once)
  target_compile_definitions(ts_seek_bench PRIVATE TS_SEEK_BENCH_CACHE="${CMAKE_BINARY_DIR}/bench/ts_seek_cache"
                             TS_SEEK_ONCE="$<TARGET_FILE:ts_seek_once>")
endif()
