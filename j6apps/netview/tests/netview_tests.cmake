# netview's pieces: data lists, display modes, OS abstraction, field splitting; and the program
# on a board root.
tvo_add_test(NAME netview_dl_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_dl.cpp
  LIBS netview_lib
  TIMEOUT 120)
tvo_add_test(NAME netview_display_mode_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_display_mode.cpp
  LIBS netview_lib)
tvo_add_test(NAME netview_osa_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_osa.cpp
  LIBS netview_lib)
tvo_add_test(NAME netview_program_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_netview_program.cpp
  LIBS netview_lib
  TIMEOUT 120)
if(TARGET netview_program_tests)
  target_compile_definitions(netview_program_tests PRIVATE NETVIEW_BIN="$<TARGET_FILE:netview>")
  add_dependencies(netview_program_tests netview)
endif()
