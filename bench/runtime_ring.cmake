tvo_add_bench(NAME runtime_ring_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/runtime_ring_bench.cpp
  LIBS telvo_classes)
