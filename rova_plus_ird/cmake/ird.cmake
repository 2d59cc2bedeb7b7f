# Library rova_ird: the TS-over-UDP input: UDP source, TS parser and elementary-stream queues,
# IRD clock, the audio decoder on the board's DSP decoder and the input manager. The bus
# bridge is its own small library (rovabus_bridge.cmake).
set(ROVA_IRD_DIR ${CMAKE_CURRENT_LIST_DIR}/..)
# The TS parser and what it writes into: also compiled whole into the fuzz target.
set(ROVA_IRD_PARSER_SOURCES
  ${ROVA_IRD_DIR}/ts_parser.cpp)
set(ROVA_IRD_SOURCES
  ${ROVA_IRD_PARSER_SOURCES}
  ${ROVA_IRD_DIR}/ts_udp_source.cpp
  ${ROVA_IRD_DIR}/rova_ird_clock.cpp
  ${ROVA_IRD_DIR}/audio_decoder.cpp
  ${ROVA_IRD_DIR}/rova_ts_on_ip_mgr.cpp)
add_library(rova_ird STATIC ${ROVA_IRD_SOURCES})
target_include_directories(rova_ird PUBLIC ${ROVA_IRD_DIR})
# The decoder writes the audio loop's pipe through its converter, drives the IL core and names
# IL errors as the capture does.
target_link_libraries(rova_ird PUBLIC rova_ird_bus aloop splicer_vloop tvo_omx telvo_classes Threads::Threads rt)

if(TVO_BUILD_TESTS)
  include(${ROVA_IRD_DIR}/tests/ird_tests.cmake)
endif()

# The TS parser fed with arbitrary packets. Built by scripts/fuzz.sh (clang, separate build dir).
if(TVO_BUILD_FUZZ)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_executable(ts_parser_fuzz ${ROVA_IRD_DIR}/fuzz/ts_parser_fuzz.cpp ${ROVA_IRD_PARSER_SOURCES})
    target_include_directories(ts_parser_fuzz PRIVATE ${ROVA_IRD_DIR})
    set(ROVA_IRD_FUZZ_FLAGS -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_compile_options(ts_parser_fuzz PRIVATE ${ROVA_IRD_FUZZ_FLAGS})
    target_link_options(ts_parser_fuzz PRIVATE ${ROVA_IRD_FUZZ_FLAGS})
    target_link_libraries(ts_parser_fuzz PRIVATE telvo_classes Threads::Threads rt)
    set_target_properties(ts_parser_fuzz PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  else()
    message(WARNING "TVO_BUILD_FUZZ needs clang: ts_parser_fuzz is not built with ${CMAKE_CXX_COMPILER_ID}")
  endif()
endif()
