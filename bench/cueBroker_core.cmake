# The event library's core: interning beside std::unordered_set<std::string>, and the ordered
# containers' add, find and remove beside std::set with the same keys in the same order.
tvo_add_bench(NAME cueBroker_core_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cueBroker_core_bench.cpp
  LIBS cueBroker)
