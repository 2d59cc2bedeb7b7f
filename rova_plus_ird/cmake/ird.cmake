# Library rova_ird: the TS-over-UDP input. Add further sources of the input to ROVA_IRD_SOURCES.
set(ROVA_IRD_DIR ${CMAKE_CURRENT_LIST_DIR}/..)
# The TS parser and what it writes into: also compiled whole into the fuzz target.
set(ROVA_IRD_PARSER_SOURCES
  ${ROVA_IRD_DIR}/ts_parser.cpp)
set(ROVA_IRD_SOURCES
  ${ROVA_IRD_PARSER_SOURCES}
  ${ROVA_IRD_DIR}/ts_udp_source.cpp
  ${ROVA_IRD_DIR}/rova_ird_clock.cpp)
add_library(rova_ird STATIC ${ROVA_IRD_SOURCES})
target_include_directories(rova_ird PUBLIC ${ROVA_IRD_DIR})
target_link_libraries(rova_ird PUBLIC telvo_classes Threads::Threads rt)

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
