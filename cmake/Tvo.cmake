# Helpers shared by every module's CMakeLists.txt.

set(TVO_IPCNS_RUN ${CMAKE_SOURCE_DIR}/platform/tools/ipcns-run)
set(TVO_NETNS_RUN ${CMAKE_SOURCE_DIR}/platform/tools/netns-run)
set(TVO_LOG4CRC_DIR ${CMAKE_SOURCE_DIR}/config)
# In a sanitizer tree every test runs through the report collector.
if(TVO_SANITIZE)
  set(TVO_TEST_LAUNCHER ${CMAKE_SOURCE_DIR}/scripts/san-test.sh)
else()
  set(TVO_TEST_LAUNCHER)
endif()

# tvo_as_executable_code(target): an object library compiled as code of an executable (-fPIE, as
# the binaries' own sources, not the libraries' -fPIC), for objects linked into test binaries.
function(tvo_as_executable_code target)
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(${target} PRIVATE ${CMAKE_CXX_COMPILE_OPTIONS_PIE})
endfunction()

# tvo_ipcns_guard(target): a GoogleTest binary meant to run under ipcns-run that, started
# without it, says so and exits 2 instead of failing on its queues. The guard is compiled once
# a tree and its object linked into each such binary.
function(tvo_ipcns_guard target)
  if(NOT TARGET tvo_ipcns_guard_obj)
    add_library(tvo_ipcns_guard_obj OBJECT ${CMAKE_SOURCE_DIR}/platform/tests/ipcns_guard.cpp)
    tvo_as_executable_code(tvo_ipcns_guard_obj)
    target_compile_definitions(tvo_ipcns_guard_obj PRIVATE TVO_IPCNS_RUN_PATH="${TVO_IPCNS_RUN}")
    target_link_libraries(tvo_ipcns_guard_obj PRIVATE GTest::gtest)
  endif()
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:tvo_ipcns_guard_obj>)
endfunction()

# tvo_add_test(NAME n SOURCES a.cpp ... [LIBS l ...] [IPCNS] [PROGRAM_PRIORITY] [TIMEOUT s] [LABELS ...])
# One CTest test per GoogleTest binary. IPCNS runs it in an IPC namespace of its
# own with the message-queue limits raised, so fixed queue names never collide.
# PROGRAM_PRIORITY: the binary runs a program's threads itself and takes the real-time
# priority the programs ask for (platform/tests/program_priority.cpp).
function(tvo_add_test)
  cmake_parse_arguments(T "IPCNS;NETNS;PROGRAM_PRIORITY" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT TVO_BUILD_TESTS)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  # GoogleTest's headers are parsed once a tree, not once a test source: every test target
  # takes the precompiled header of one object library (a target whose flags differ falls back
  # to the plain header, with a -Winvalid-pch warning).
  if(NOT TARGET tvo_gtest_pch)
    add_library(tvo_gtest_pch OBJECT ${CMAKE_SOURCE_DIR}/platform/tests/gtest_pch.cpp)
    target_link_libraries(tvo_gtest_pch PRIVATE GTest::gtest GTest::gmock)
    target_precompile_headers(tvo_gtest_pch PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:<gtest/gtest.h>>")
    tvo_as_executable_code(tvo_gtest_pch)
  endif()
  target_precompile_headers(${T_NAME} REUSE_FROM tvo_gtest_pch)
  if(T_PROGRAM_PRIORITY)
    # compiled once a tree, its object linked into each such binary
    if(NOT TARGET tvo_program_priority_obj)
      add_library(tvo_program_priority_obj OBJECT ${CMAKE_SOURCE_DIR}/platform/tests/program_priority.cpp)
      tvo_as_executable_code(tvo_program_priority_obj)
    endif()
    target_sources(${T_NAME} PRIVATE $<TARGET_OBJECTS:tvo_program_priority_obj>)
  endif()
  set(T_NETNS_RUN)
  if(T_NETNS)
    set(T_NETNS_RUN ${TVO_NETNS_RUN})
  endif()
  if(T_IPCNS)
    tvo_ipcns_guard(${T_NAME})
    add_test(NAME ${T_NAME} COMMAND ${TVO_TEST_LAUNCHER} ${T_NETNS_RUN} ${TVO_IPCNS_RUN} $<TARGET_FILE:${T_NAME}>)
  else()
    add_test(NAME ${T_NAME} COMMAND ${TVO_TEST_LAUNCHER} ${T_NETNS_RUN} $<TARGET_FILE:${T_NAME}>)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  # Under IPCNS the test runs as a user of its own (see ipcns-run): it starts in /tmp and
  # writes only to temporary folders.
  if(T_IPCNS)
    set(T_WD /tmp)
  else()
    set(T_WD ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  set_tests_properties(${T_NAME} PROPERTIES
    TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "LOG4C_RCPATH=${TVO_LOG4CRC_DIR};TVO_SOURCE_DIR=${CMAKE_SOURCE_DIR};TVO_BINARY_DIR=${CMAKE_BINARY_DIR}"
    WORKING_DIRECTORY ${T_WD})
  if(T_LABELS)
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

# tvo_add_bench(NAME n SOURCES ... [LIBS ...]): a Google Benchmark binary (not run by CTest).
function(tvo_add_bench)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT TVO_BUILD_BENCH)
    return()
  endif()
  find_package(benchmark REQUIRED)
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main Threads::Threads)
  set_target_properties(${B_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()
