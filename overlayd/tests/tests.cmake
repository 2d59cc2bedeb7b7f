# Tests of the overlay daemon.
set(OVERLAYD_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})

# Library-level tests: TGA loader (against ffmpeg), parameters and commands, sequences and
# scenes, framebuffer layers and the renderer on the plane models of the simulated board.
tvo_add_test(NAME overlayd_tests
  SOURCES ${OVERLAYD_TEST_DIR}/log_env.cpp
          ${OVERLAYD_TEST_DIR}/test_tga.cpp
          ${OVERLAYD_TEST_DIR}/test_params.cpp
          ${OVERLAYD_TEST_DIR}/test_scnmgr.cpp
          ${OVERLAYD_TEST_DIR}/test_fb.cpp
  LIBS overlayd_lib dmaxfer_builtin telvo_classes_testing
  PROGRAM_PRIORITY
  TIMEOUT 120)

# The command queue, the exit status, the keepalive client and the status files.
tvo_add_test(NAME overlayd_ipc_tests
  SOURCES ${OVERLAYD_TEST_DIR}/log_env.cpp ${OVERLAYD_TEST_DIR}/test_ipc.cpp
  LIBS overlayd_lib dmaxfer_builtin
  IPCNS
  PROGRAM_PRIORITY
  TIMEOUT 120)

# The program on a simulated board, checked frame by frame on the planes' recordings.
tvo_add_test(NAME overlayd_e2e_tests
  SOURCES ${OVERLAYD_TEST_DIR}/test_e2e.cpp
  LIBS tvo_platform
  IPCNS
  TIMEOUT 120)
if(TARGET overlayd_e2e_tests)
  target_compile_definitions(overlayd_e2e_tests PRIVATE OVERLAYD_BIN="$<TARGET_FILE:overlayd>")
  target_include_directories(overlayd_e2e_tests PRIVATE ${OVERLAYD_TEST_DIR})
  add_dependencies(overlayd_e2e_tests overlayd)
endif()
