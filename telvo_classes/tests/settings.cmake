tvo_add_test(NAME runtime_settings_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_settings.cpp
  LIBS telvo_classes
  TIMEOUT 60)
