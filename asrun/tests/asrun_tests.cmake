# Tests of the as-run daemon.
if(NOT TVO_BUILD_TESTS)
  return()
endif()

# The logic tests run on an AddressSanitizer build of the library, so that a write past a
# line cache or table fails the test instead of passing unnoticed.
if(TVO_SANITIZE)
  # A sanitizer tree builds everything with its own: the library itself is that build.
  add_library(asrun_asan INTERFACE)
  target_link_libraries(asrun_asan INTERFACE asrun)
else()
  add_library(asrun_asan STATIC ${ASRUN_LIB_SOURCES})
  target_include_directories(asrun_asan PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
  target_link_libraries(asrun_asan PUBLIC telvo_classes)
  target_compile_options(asrun_asan PUBLIC -fsanitize=address -fno-omit-frame-pointer)
  target_link_options(asrun_asan PUBLIC -fsanitize=address)
endif()

tvo_add_test(NAME asrun_logic_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_asrund_records.cpp ${CMAKE_CURRENT_LIST_DIR}/test_asrund_files.cpp
  LIBS asrun_asan
  TIMEOUT 60)
set_property(TEST asrun_logic_tests APPEND PROPERTY ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")

# The program end to end, in an IPC namespace of its own.
tvo_add_test(NAME asrun_daemon_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_asrund_daemon.cpp
  IPCNS
  TIMEOUT 120)
target_compile_definitions(asrun_daemon_tests PRIVATE
  ASRUND_BIN="$<TARGET_FILE:asrund>"
  ASRUN_TEST_DATA="${CMAKE_CURRENT_LIST_DIR}/data")
add_dependencies(asrun_daemon_tests asrund)
