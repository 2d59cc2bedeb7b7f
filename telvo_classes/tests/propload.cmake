# The property-file reader: grammar tables, the logged variant and the fatal reports.
tvo_add_test(NAME runtime_propload_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_propload.cpp ${CMAKE_CURRENT_LIST_DIR}/test_propload_death.cpp
  LIBS telvo_classes)

# The fatal reports once more against the reader built with NDEBUG defined and undefined:
# ending the process must not depend on assertions being compiled in.
tvo_add_test(NAME runtime_propload_ndebug_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_propload_death.cpp ${CMAKE_CURRENT_LIST_DIR}/propload_ndebug.cpp
  LIBS telvo_classes)
tvo_add_test(NAME runtime_propload_assert_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_propload_death.cpp ${CMAKE_CURRENT_LIST_DIR}/propload_assert.cpp
  LIBS telvo_classes)
