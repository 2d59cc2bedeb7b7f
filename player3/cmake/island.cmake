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
