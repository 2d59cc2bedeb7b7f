# Islands of `splicer`: playlist lines into the main task's ring, rescue for missing ads, the
# island queue and the as-run records sent to asrund.
add_library(player3_island STATIC ${CMAKE_CURRENT_LIST_DIR}/../spotd_island.cpp)
target_include_directories(player3_island PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(player3_island PUBLIC player3_cmd player3_rescue telvo_classes rt)

# Runs in an IPC namespace: the as-run cases create the fixed asrund queue as its reader.
tvo_add_test(NAME player3_island_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/test_island.cpp
  LIBS player3_island telvo_classes_testing
  IPCNS
  TIMEOUT 120)

# The records into the system's own asrund, which writes them into its as-run file.
# (asrun/ comes later in the build order: the target is named, not tested for.)
if(TVO_BUILD_TESTS)
  tvo_add_test(NAME player3_island_asrund_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/test_island_asrund.cpp
    LIBS player3_island
    IPCNS
    TIMEOUT 120)
  target_include_directories(player3_island_asrund_tests PRIVATE ${CMAKE_SOURCE_DIR}/asrun/tests)
  target_compile_definitions(player3_island_asrund_tests PRIVATE ASRUND_BIN="$<TARGET_FILE:asrund>"
    ASRUN_TEST_DATA="${CMAKE_SOURCE_DIR}/asrun/tests/data")
  add_dependencies(player3_island_asrund_tests asrund)
endif()
