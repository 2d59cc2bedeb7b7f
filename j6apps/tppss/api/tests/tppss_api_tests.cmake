# The output half against the real tsemit driver (loaded by tsemit_builtin); the library set-up
# with it against the demultiplexer kit's model.
tvo_add_test(NAME tppss_tso_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_tppss_tso.cpp
  LIBS tppss_api tsemit_builtin tsemit_uapi tvo_tppss tvo_tppss_dmx tvo_kapi
  TIMEOUT 120)
