# Command protocol of the main-task queue (library player3_cmd): the parsed record, the island
# record and the parser of the queue's messages.
set(PLAYER3_DIR ${CMAKE_CURRENT_LIST_DIR}/..)
set(PLAYER3_CMD_SOURCES ${PLAYER3_DIR}/spotd_player_cmd.cpp)
add_library(player3_cmd STATIC ${PLAYER3_CMD_SOURCES})
target_include_directories(player3_cmd PUBLIC ${PLAYER3_DIR})
target_link_libraries(player3_cmd PUBLIC telvo_classes)

tvo_add_test(NAME player_cmd_tests
  SOURCES ${PLAYER3_DIR}/tests/test_player_cmd.cpp
  LIBS player3_cmd telvo_classes_testing)

# The parser fed with arbitrary queue messages; its source is compiled into the target so that
# the sanitizers see every byte it touches. Built by scripts/fuzz.sh (clang, separate build dir).
if(TVO_BUILD_FUZZ)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    set(PLAYER3_FUZZ_FLAGS -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_executable(player_cmd_fuzz ${PLAYER3_DIR}/fuzz/player_cmd_fuzz.cpp ${PLAYER3_CMD_SOURCES})
    target_include_directories(player_cmd_fuzz PRIVATE ${PLAYER3_DIR} ${CMAKE_SOURCE_DIR}/telvo_classes/testing)
    target_compile_options(player_cmd_fuzz PRIVATE ${PLAYER3_FUZZ_FLAGS})
    target_link_options(player_cmd_fuzz PRIVATE ${PLAYER3_FUZZ_FLAGS})
    target_link_libraries(player_cmd_fuzz PRIVATE telvo_classes)
    set_target_properties(player_cmd_fuzz PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  else()
    message(WARNING "TVO_BUILD_FUZZ needs clang: player_cmd_fuzz is not built with ${CMAKE_CXX_COMPILER_ID}")
  endif()
endif()
