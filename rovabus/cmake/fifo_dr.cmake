# The bus FIFO driver rbus_fifo_dr (app/fifo_dr/) and the tests of its router, URI layer,
# consumer configuration, acknowledgements and file-system handlers (lib/dr, lib/uri_handlers).
set(ROVABUS_FIFO_DR_DIR ${CMAKE_CURRENT_SOURCE_DIR}/rovabus_v4/rovabus_base/src/app/fifo_dr)
set(ROVABUS_DR_TEST_DIR ${ROVABUS_LIB_DIR}/dr/tests)
set(ROVABUS_URIH_TEST_DIR ${ROVABUS_LIB_DIR}/uri_handlers/tests)

if(TARGET rovabus)
  add_executable(rbus_fifo_dr ${ROVABUS_FIFO_DR_DIR}/rbus_fifo_dr.cpp)
  target_link_libraries(rbus_fifo_dr PRIVATE rovabus)

  tvo_add_test(NAME rovabus_router_tests
    SOURCES ${ROVABUS_DR_TEST_DIR}/test_rbus_router.cpp LIBS rovabus)
  tvo_add_test(NAME rovabus_dr_packet_tests
    SOURCES ${ROVABUS_DR_TEST_DIR}/test_rbus_dr_packet.cpp LIBS rovabus)
  tvo_add_test(NAME rovabus_consumer_config_tests
    SOURCES ${ROVABUS_DR_TEST_DIR}/test_rbus_consumer_config.cpp LIBS rovabus)
  tvo_add_test(NAME rovabus_uri_registrar_tests
    SOURCES ${ROVABUS_URIH_TEST_DIR}/test_rbus_uri_registrar.cpp LIBS rovabus)
  tvo_add_test(NAME rovabus_fs_handler_tests
    SOURCES ${ROVABUS_URIH_TEST_DIR}/test_rbus_fs_handler.cpp LIBS rovabus)
  tvo_add_test(NAME rovabus_acks_tests
    SOURCES ${ROVABUS_URIH_TEST_DIR}/test_rbus_acks.cpp LIBS rovabus)
  tvo_add_test(NAME rovabus_prog_tests
    SOURCES ${ROVABUS_DR_TEST_DIR}/test_rbus_prog.cpp LIBS rovabus
    TIMEOUT 120)
endif()

# The program end to end, in an IPC namespace of its own and in temporary folders only.
if(TARGET rbus_fifo_dr AND TVO_BUILD_TESTS)
  tvo_add_test(NAME rbus_fifo_dr_e2e_tests
    SOURCES ${ROVABUS_FIFO_DR_DIR}/tests/test_fifo_dr_e2e.cpp
    LIBS rovabus
    IPCNS
    TIMEOUT 120)
  target_include_directories(rbus_fifo_dr_e2e_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/rovabus_v4/rovabus_base/src)
  target_compile_definitions(rbus_fifo_dr_e2e_tests PRIVATE RBUS_FIFO_DR_PATH="$<TARGET_FILE:rbus_fifo_dr>")
  add_dependencies(rbus_fifo_dr_e2e_tests rbus_fifo_dr)
endif()
