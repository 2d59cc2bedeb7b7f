# Component buffer queues: handle-based queues of spotd_buf_t records with an address lookup.
add_library(player3_bufq STATIC ${CMAKE_CURRENT_LIST_DIR}/../spotd_bufq.cpp)
target_include_directories(player3_bufq PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(player3_bufq PUBLIC player3_records telvo_classes Threads::Threads)

tvo_add_test(NAME player3_bufq_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/test_spotd_bufq.cpp
  LIBS player3_bufq telvo_classes_testing
  TIMEOUT 120)
