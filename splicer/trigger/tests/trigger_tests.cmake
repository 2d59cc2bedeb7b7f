# Tests of trigger detection; included from splicer/cmake/trigger.cmake.
set(TRIGGER_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})

add_library(splicer_trigger_test_support STATIC ${TRIGGER_TEST_DIR}/afp_test_support.cpp)
target_include_directories(splicer_trigger_test_support PUBLIC ${TRIGGER_TEST_DIR})
target_compile_definitions(splicer_trigger_test_support PRIVATE AFP_TEST_SCRIPT_DIR="${TRIGGER_TEST_DIR}")
target_link_libraries(splicer_trigger_test_support PUBLIC splicer_trigger)
target_link_libraries(splicer_trigger_test_support PUBLIC telvo_classes_testing)

tvo_add_test(NAME trigger_fft_tests
  SOURCES ${TRIGGER_TEST_DIR}/test_fxp_fft.cpp ${TRIGGER_TEST_DIR}/test_gain_estimator.cpp
  LIBS splicer_trigger)

tvo_add_test(NAME trigger_config_tests
  SOURCES ${TRIGGER_TEST_DIR}/test_trigger_config.cpp
  LIBS splicer_trigger_test_support)

tvo_add_test(NAME trigger_afp_tests
  SOURCES ${TRIGGER_TEST_DIR}/test_afp_generator.cpp ${TRIGGER_TEST_DIR}/test_afp_signature.cpp
  LIBS splicer_trigger_test_support)

tvo_add_test(NAME trigger_afp_detect_tests
  SOURCES ${TRIGGER_TEST_DIR}/test_afp_detection.cpp
  LIBS splicer_trigger_test_support)

tvo_add_test(NAME trigger_task_tests
  SOURCES ${TRIGGER_TEST_DIR}/test_trigger_task.cpp
  LIBS splicer_trigger_task splicer_trigger_test_support
  IPCNS)

tvo_add_test(NAME trigger_afp_state_tests
  SOURCES ${TRIGGER_TEST_DIR}/test_afp_detect.cpp ${TRIGGER_TEST_DIR}/test_afp_detect_tracking.cpp
  LIBS splicer_afp_detect splicer_trigger_test_support
  IPCNS)

# The detector's posts to the watermark task are read by the tests through a wrapper; the
# watermark task itself is not started (its own tests run it).
target_link_options(trigger_afp_state_tests PRIVATE "-Wl,--wrap=_Z15send_msg_to_awmPKci" "-Wl,--wrap=_Z8awm_initiii")

tvo_add_test(NAME trigger_verify_tests
  SOURCES ${TRIGGER_TEST_DIR}/test_trigger_verify.cpp
  LIBS splicer_trigger_task splicer_trigger_test_support
  IPCNS)
# The tests read the requests on the watermark task's queue themselves: the task is not started.
target_link_options(trigger_verify_tests PRIVATE "-Wl,--wrap=_Z8awm_initiii")

tvo_add_test(NAME trigger_afp_end_track_tests
  SOURCES ${TRIGGER_TEST_DIR}/test_afp_end_track.cpp
  LIBS splicer_trigger_test_support)

# The arithmetic of the FFT, the decimator and the readers again, built with the undefined
# behaviour sanitizer: any overflow, bad shift or out-of-range conversion ends the test.
if(TVO_SANITIZE)
  # A sanitizer tree builds everything with its own: the libraries themselves are that build.
  add_library(splicer_trigger_ubsan INTERFACE)
  target_link_libraries(splicer_trigger_ubsan INTERFACE splicer_trigger_test_support splicer_trigger_task)
else()
  add_library(splicer_trigger_ubsan STATIC ${SPLICER_TRIGGER_SOURCES} ${SPLICER_TRIGGER_DIR}/awm_detect.cpp
    ${TRIGGER_TEST_DIR}/afp_test_support.cpp)
  target_include_directories(splicer_trigger_ubsan PUBLIC ${SPLICER_TRIGGER_DIR} ${TRIGGER_TEST_DIR})
  target_compile_definitions(splicer_trigger_ubsan PRIVATE AFP_TEST_SCRIPT_DIR="${TRIGGER_TEST_DIR}")
  target_compile_options(splicer_trigger_ubsan PUBLIC -fsanitize=undefined -fno-sanitize-recover=undefined)
  target_link_options(splicer_trigger_ubsan PUBLIC -fsanitize=undefined)
  target_link_libraries(splicer_trigger_ubsan PUBLIC telvo_classes Threads::Threads rt)
  target_link_libraries(splicer_trigger_ubsan PRIVATE kissfft_int32)
endif()
tvo_add_test(NAME trigger_ub_tests
  SOURCES ${TRIGGER_TEST_DIR}/test_trigger_ub.cpp
  LIBS splicer_trigger_ubsan)

tvo_add_test(NAME trigger_aud_history_tests
  SOURCES ${TRIGGER_TEST_DIR}/test_aud_history.cpp
  LIBS splicer_trigger)

tvo_add_test(NAME trigger_awm_tests
  SOURCES ${TRIGGER_TEST_DIR}/test_awm_detect.cpp
  LIBS splicer_trigger_task splicer_trigger_test_support kissfft_int32
  IPCNS)

tvo_add_test(NAME trigger_vfp_tests
  SOURCES ${TRIGGER_TEST_DIR}/test_vfp_detect.cpp
  LIBS splicer_trigger_task splicer_trigger_test_support
  IPCNS)
target_compile_definitions(trigger_vfp_tests PRIVATE AFP_TEST_SCRIPT_DIR="${TRIGGER_TEST_DIR}")

tvo_add_test(NAME trigger_vfp_task_tests
  SOURCES ${TRIGGER_TEST_DIR}/test_vfp_trigger_task.cpp
  LIBS splicer_afp_detect splicer_trigger_test_support
  IPCNS)
