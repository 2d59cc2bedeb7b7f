# The output half against the real tsemit driver (loaded by tsemit_builtin) and the library
# set-up against a stand-in of the demultiplexer devices.
tvo_add_test(NAME tppss_tso_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_tppss_tso.cpp
  LIBS tppss_api tsemit_builtin tsemit_uapi tvo_tppss tvo_kapi
  TIMEOUT 120)
target_include_directories(tppss_tso_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
