# Deciphering of stored media (library player3_tea): TEA over the units marked enciphered, with
# the key read at start from an owner-only file.
add_library(player3_tea STATIC ${CMAKE_CURRENT_LIST_DIR}/../spotd_tea.cpp)
target_include_directories(player3_tea PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(player3_tea PUBLIC telvo_classes)

tvo_add_test(NAME player3_tea_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/test_tea.cpp
  LIBS player3_tea telvo_classes_testing
  TIMEOUT 120)
