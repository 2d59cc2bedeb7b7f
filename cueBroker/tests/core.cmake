# The library core: arenas and the hash set, assertions and meters, strings, time texts and
# random numbers, the ordered containers.
foreach(t memory log strings containers)
  tvo_add_test(NAME cueBroker_${t}_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/${t}_test.cpp
    LIBS cueBroker telvo_classes_testing
    TIMEOUT 120)
endforeach()
