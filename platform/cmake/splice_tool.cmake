# tvo-splice: splices one island into a run of `splicer` on the simulated board (run-board.sh).
add_executable(tvo-splice ${CMAKE_CURRENT_LIST_DIR}/../tools/tvo_splice.cpp)
target_link_libraries(tvo-splice PRIVATE rt)
