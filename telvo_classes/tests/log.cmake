tvo_add_test(NAME runtime_log_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_log.cpp
  LIBS telvo_classes)

# Programs of later modules on a board root without LOG4C_RCPATH: added at the end of the
# configuration, once those programs exist.
set_property(GLOBAL PROPERTY TVO_BOARD_LOG_TEST_SOURCE ${CMAKE_CURRENT_LIST_DIR}/test_board_log.cpp)
function(tvo_add_board_log_test)
  if(NOT (TARGET asrund AND TARGET rbus_cfs))
    return()
  endif()
  get_property(src GLOBAL PROPERTY TVO_BOARD_LOG_TEST_SOURCE)
  tvo_add_test(NAME board_log_tests SOURCES ${src} TIMEOUT 60)
  if(TARGET board_log_tests)
    target_compile_definitions(board_log_tests PRIVATE ASRUND_BIN="$<TARGET_FILE:asrund>"
      RBUS_CFS_BIN="$<TARGET_FILE:rbus_cfs>" TVO_LOG4CRC_DIR="${TVO_LOG4CRC_DIR}")
    add_dependencies(board_log_tests asrund rbus_cfs)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL tvo_add_board_log_test)
