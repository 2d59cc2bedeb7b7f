# Rescue clips: the manager that chooses clips of a rescue folder to fill a hole.
add_library(player3_rescue STATIC ${CMAKE_CURRENT_LIST_DIR}/../spotd_rescue_mgr.cpp)
target_include_directories(player3_rescue PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(player3_rescue PUBLIC telvo_classes)

tvo_add_test(NAME player3_rescue_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/test_rescue_mgr.cpp
  LIBS player3_rescue telvo_classes_testing)
