# The file-assembly service rbus_cfs (app/cfs/) with its session pool and session processing
# (lib/dss/, lib/mmap_alloc/, part of the bus library), and their tests.
set(RBUS_CFS_APP_DIR ${CMAKE_CURRENT_SOURCE_DIR}/rovabus_v4/rovabus_base/src/app/cfs)

if(TARGET rovabus)
  add_executable(rbus_cfs ${RBUS_CFS_APP_DIR}/rbus_cfs.cpp)
  target_link_libraries(rbus_cfs PRIVATE rovabus)

  if(TVO_BUILD_TESTS)
    tvo_add_test(NAME rovabus_cfs_pool_tests
      SOURCES ${ROVABUS_LIB_DIR}/dss/tests/test_cfs_pool.cpp
              ${ROVABUS_LIB_DIR}/dss/tests/test_cfs_zip.cpp
              ${ROVABUS_LIB_DIR}/mmap_alloc/tests/test_rbus_mmapa.cpp
      LIBS rovabus)

    # Runs the rbus_cfs binary against zip segments made with the zip tool.
    tvo_add_test(NAME rovabus_cfs_tests
      SOURCES ${RBUS_CFS_APP_DIR}/tests/test_rbus_cfs.cpp
      LIBS rovabus)
    target_compile_definitions(rovabus_cfs_tests PRIVATE RBUS_CFS_BIN="$<TARGET_FILE:rbus_cfs>"
      RBUS_TEST_LOG4CRC_DIR="${TVO_LOG4CRC_DIR}")
    add_dependencies(rovabus_cfs_tests rbus_cfs)
  endif()
endif()

# The road of one bus file through both programs (rbus_fifo_dr comes from a later fragment,
# hence the deferred call).
function(rbus_cfs_add_road_test)
  if(TARGET rbus_cfs AND TARGET rbus_fifo_dr AND TVO_BUILD_TESTS)
    tvo_add_test(NAME rovabus_bus_road_tests
      SOURCES ${RBUS_CFS_APP_DIR}/tests/test_bus_road.cpp
      LIBS rovabus
      TIMEOUT 120)
    target_include_directories(rovabus_bus_road_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/rovabus_v4/rovabus_base/src)
    target_compile_definitions(rovabus_bus_road_tests PRIVATE RBUS_CFS_BIN="$<TARGET_FILE:rbus_cfs>"
      RBUS_FIFO_DR_PATH="$<TARGET_FILE:rbus_fifo_dr>" RBUS_TEST_LOG4CRC_DIR="${TVO_LOG4CRC_DIR}")
    add_dependencies(rovabus_bus_road_tests rbus_cfs rbus_fifo_dr)
  endif()
endfunction()
cmake_language(DEFER CALL rbus_cfs_add_road_test)

# The zip directory reader fed with arbitrary files. Built by scripts/fuzz.sh (clang, separate
# build dir), as the packet decoder's target is.
if(TVO_BUILD_FUZZ AND TARGET rovabus AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set(RBUS_CFS_ZIP_FUZZ_FLAGS -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_executable(cfs_zip_fuzz ${ROVABUS_LIB_DIR}/dss/fuzz/cfs_zip_fuzz.cpp ${ROVABUS_LIB_DIR}/dss/cfs_zip_listing.cpp)
  target_include_directories(cfs_zip_fuzz PRIVATE ${ROVABUS_LIB_DIR})
  target_compile_options(cfs_zip_fuzz PRIVATE ${RBUS_CFS_ZIP_FUZZ_FLAGS})
  target_link_options(cfs_zip_fuzz PRIVATE ${RBUS_CFS_ZIP_FUZZ_FLAGS})
  set_target_properties(cfs_zip_fuzz PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endif()
