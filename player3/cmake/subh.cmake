# Subtitle burn-in: subtitles of a played ad shown as one-image sequences of the overlay daemon.
add_library(player3_subh STATIC ${CMAKE_CURRENT_LIST_DIR}/../spotd_subh.cpp)
target_include_directories(player3_subh PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(player3_subh PUBLIC telvo_classes tvo_platform rt)

# Runs in an IPC namespace: the test reads the overlay daemon's fixed queue as the daemon would.
tvo_add_test(NAME player3_subh_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/test_subh.cpp
  LIBS player3_subh telvo_classes_testing
  IPCNS
  TIMEOUT 120)
