# The TS parse component (library player3_tsparse): demultiplexer, deciphering and probes
# feeding the decoders' queues. It asks the main task for the frames queued at the display, so
# the two libraries name each other; the linker takes the pair together.
add_library(player3_tsparse STATIC ${CMAKE_CURRENT_LIST_DIR}/../spotd_ts_parse.cpp)
target_include_directories(player3_tsparse PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(player3_tsparse PUBLIC player3_tsdemux player3_tea player3_probe player3_bufq player3_main_task
                      telvo_classes Threads::Threads)

# Through the main task on its real queue (IPC namespace), decoders and renderers as doubles.
tvo_add_test(NAME player3_ts_parse_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/test_ts_parse.cpp
          ${CMAKE_CURRENT_LIST_DIR}/../tests/component_doubles.cpp
          ${CMAKE_CURRENT_LIST_DIR}/../tests/decoder_doubles.cpp
  LIBS player3_tsparse player3_main_task player3_ts_clips telvo_classes_testing
  IPCNS
  TIMEOUT 300)

# Arbitrary files through the demultiplexer, the PES header parse, deciphering and the probes;
# their sources are compiled into the target so that the sanitizers see every byte they touch.
# Built by scripts/fuzz.sh (clang, separate build dir).
if(TVO_BUILD_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set(TS_DEMUX_FUZZ_FLAGS -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_executable(ts_demux_fuzz ${CMAKE_CURRENT_LIST_DIR}/../fuzz/ts_demux_fuzz.cpp
                 ${CMAKE_CURRENT_LIST_DIR}/../mpeg2ts_demux.cpp ${CMAKE_CURRENT_LIST_DIR}/../spotd_tea.cpp
                 ${CMAKE_CURRENT_LIST_DIR}/../spotd_video_probe.cpp)
  target_include_directories(ts_demux_fuzz PRIVATE ${CMAKE_CURRENT_LIST_DIR}/.. ${CMAKE_SOURCE_DIR}/telvo_classes/testing)
  target_compile_options(ts_demux_fuzz PRIVATE ${TS_DEMUX_FUZZ_FLAGS})
  target_link_options(ts_demux_fuzz PRIVATE ${TS_DEMUX_FUZZ_FLAGS})
  target_link_libraries(ts_demux_fuzz PRIVATE telvo_classes)
  set_target_properties(ts_demux_fuzz PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endif()
