# The command URI handlers (exec, checked exec, exec-get) and the groups URI handler
# (lib/uri_handlers/rbus_cmd_uri_handlers.*, rbus_groups_uri_handler.*): their tests.
if(TARGET rovabus AND TVO_BUILD_TESTS)
  tvo_add_test(NAME rovabus_cmd_handlers_tests
    SOURCES ${ROVABUS_LIB_DIR}/uri_handlers/tests/test_rbus_cmd_handlers.cpp
    LIBS rovabus
    TIMEOUT 120)
endif()
