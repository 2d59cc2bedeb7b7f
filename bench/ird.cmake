tvo_add_bench(NAME ird_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ird_bench.cpp
  LIBS rova_ird)
