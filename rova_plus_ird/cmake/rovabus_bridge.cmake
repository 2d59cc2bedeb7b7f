# The bus packet bridge (RovabusSink, RovabusManager): linked into the input's library.
add_library(rova_ird_bus STATIC ${CMAKE_CURRENT_SOURCE_DIR}/rovabus_manager.cpp)
target_include_directories(rova_ird_bus PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(rova_ird_bus PUBLIC rovabus telvo_classes tvo_platform)

if(TVO_BUILD_TESTS)
  # FIFO safety and the stalled-reader case: no bus programs, a board root of its own.
  tvo_add_test(NAME rovabus_bridge_tests
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_rovabus_bridge.cpp
    LIBS rova_ird_bus telvo_classes_testing)
  # With the real rbus_fifo_dr, which uses the system's fixed queue names.
  tvo_add_test(NAME rovabus_bridge_e2e_tests
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_rovabus_bridge_e2e.cpp
    LIBS rova_ird_bus telvo_classes_testing
    IPCNS
    TIMEOUT 120)
  target_include_directories(rovabus_bridge_e2e_tests PRIVATE
    ${CMAKE_SOURCE_DIR}/rovabus/rovabus_v4/rovabus_base/src)
  target_compile_definitions(rovabus_bridge_e2e_tests PRIVATE RBUS_FIFO_DR_PATH="$<TARGET_FILE:rbus_fifo_dr>")
  add_dependencies(rovabus_bridge_e2e_tests rbus_fifo_dr)
endif()
