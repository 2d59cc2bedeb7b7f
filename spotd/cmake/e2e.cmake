# End to end: the spotd program on the simulated board, its schedule sent to the policy manager by
# an outside scheduler (tvo-spotd-sched, also run by scripts/run-board.sh -p spotd), what went to
# air read from the recordings. The program's queues are fixed names: an IPC namespace of its own.
add_executable(tvo-spotd-sched ${CMAKE_CURRENT_LIST_DIR}/../tests/spotd_sched.cpp)
target_link_libraries(tvo-spotd-sched PRIVATE rt)

tvo_add_test(NAME spotd_e2e_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/test_e2e_spotd.cpp
  LIBS tvo_platform player3_ts_clips telvo_classes_testing rt
  IPCNS
  TIMEOUT 300)
if(TARGET spotd_e2e_tests)
  target_include_directories(spotd_e2e_tests PRIVATE ${CMAKE_SOURCE_DIR}/splicer/main/tests ${CMAKE_SOURCE_DIR}/player3/tests)
  add_dependencies(spotd_e2e_tests tvo-spotd-sched)
  target_compile_definitions(spotd_e2e_tests PRIVATE SPOTD_SCHED_BIN="$<TARGET_FILE:tvo-spotd-sched>")
  # timed against the board's clocks: alone, as the program runs alone on its board
  set_tests_properties(spotd_e2e_tests PROPERTIES RUN_SERIAL TRUE)
  # The program may come from a fragment read later, or not be built yet: looked for once every
  # folder has been read. Without it the run of the program is skipped, the analysis's own
  # checks still run.
  function(spotd_e2e_link_program)
    if(TARGET spotd)
      add_dependencies(spotd_e2e_tests spotd)
      target_compile_definitions(spotd_e2e_tests PRIVATE SPOTD_BIN="$<TARGET_FILE:spotd>")
    endif()
  endfunction()
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL spotd_e2e_link_program)
endif()
