# The guard of IPC-namespace tests (tvo_ipcns_guard): a probe test binary with it, started
# directly and through ipcns-run.
if(TVO_BUILD_TESTS)
  add_executable(ipcns_guard_probe ${CMAKE_CURRENT_LIST_DIR}/../tests/ipcns_guard_probe.cpp)
  target_link_libraries(ipcns_guard_probe PRIVATE GTest::gtest GTest::gtest_main rt)
  tvo_ipcns_guard(ipcns_guard_probe)
  tvo_add_test(NAME ipcns_guard_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/test_ipcns_guard.cpp)
  add_dependencies(ipcns_guard_tests ipcns_guard_probe)
  target_compile_definitions(ipcns_guard_tests PRIVATE IPCNS_GUARD_PROBE="$<TARGET_FILE:ipcns_guard_probe>"
    TVO_IPCNS_RUN_PATH="${TVO_IPCNS_RUN}")
endif()
