# Tests of the audio loop; included from splicer/cmake/aloop.cmake. The AC-3 tests make their
# bursts with ffmpeg and check the frames with a52dec at run time.
set(ALOOP_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})

tvo_add_test(NAME aloop_pipe_tests
  SOURCES ${ALOOP_TEST_DIR}/test_pcm_pipe.cpp ${ALOOP_TEST_DIR}/test_ac3_pipe.cpp
  LIBS aloop
  TIMEOUT 180)
target_include_directories(aloop_pipe_tests PRIVATE ${ALOOP_TEST_DIR})

tvo_add_test(NAME aloop_converter_tests
  SOURCES ${ALOOP_TEST_DIR}/test_format_converter.cpp
  LIBS aloop)

tvo_add_test(NAME aloop_notice_tests
  SOURCES ${ALOOP_TEST_DIR}/test_aud_new_buf.cpp
  LIBS aloop
  IPCNS)

# The burst parser and the AC-3 pipe again, built with the address and undefined-behaviour
# sanitizers: a read past the frame-size table or past a record ends the test.
if(TVO_SANITIZE)
  # A sanitizer tree builds everything with its own: the library itself is that build.
  add_library(aloop_asan INTERFACE)
  target_link_libraries(aloop_asan INTERFACE aloop)
else()
  add_library(aloop_asan STATIC ${SPLICER_ALOOP_SOURCES} ${SPLICER_ALOOP_DIR}/audio_playback_main.cpp)
  target_include_directories(aloop_asan PUBLIC ${SPLICER_ALOOP_DIR})
  set(ALOOP_SAN_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_compile_options(aloop_asan PUBLIC ${ALOOP_SAN_FLAGS})
  target_link_options(aloop_asan PUBLIC ${ALOOP_SAN_FLAGS})
  target_link_libraries(aloop_asan PUBLIC player3_records telvo_classes Boost::headers Threads::Threads rt)
endif()
tvo_add_test(NAME aloop_burst_tests
  SOURCES ${ALOOP_TEST_DIR}/test_ac3_burst.cpp
  LIBS aloop_asan)
target_include_directories(aloop_burst_tests PRIVATE ${ALOOP_TEST_DIR})

# The output clock compensation on a board root of its own: the divider words it writes, its
# search, and the loop it closes with the sound card's pace (simulated time).
tvo_add_test(NAME aloop_compensation_tests
  SOURCES ${ALOOP_TEST_DIR}/test_compensation.cpp
  LIBS aloop telvo_classes_testing)

# The loop playback and its owner on the board's sound card: the command queue is the real one.
tvo_add_test(NAME aloop_playback_tests
  SOURCES ${ALOOP_TEST_DIR}/test_playback.cpp
  LIBS aloop tvo_platform telvo_classes_testing
  IPCNS
  PROGRAM_PRIORITY
  TIMEOUT 180)
target_include_directories(aloop_playback_tests PRIVATE ${ALOOP_TEST_DIR})
# The loop's timing is checked to a few milliseconds: these run alone, as the program runs alone
# on its board (other tests' real-time threads would take the cores it needs).
set_tests_properties(aloop_playback_tests PROPERTIES RUN_SERIAL TRUE)

# The audio capture on the simulated board's sound card, its detection notices (the real
# detection queue, hence an IPC namespace of its own) and the level monitor; the device's
# faults run in child processes. The sanitizer copy of the library holds the capture too.
if(NOT TVO_SANITIZE)
  target_link_libraries(aloop_asan PUBLIC ${SPLICER_ALOOP_CAPTURE_LIBS})
endif()
tvo_add_test(NAME aloop_capture_tests
  SOURCES ${ALOOP_TEST_DIR}/test_capture.cpp
  LIBS aloop telvo_classes_testing
  IPCNS
  PROGRAM_PRIORITY
  TIMEOUT 240)
target_include_directories(aloop_capture_tests PRIVATE ${ALOOP_TEST_DIR})

# The audio render on the simulated board's sound card and /dev/gv7600.
tvo_add_test(NAME aloop_render_tests
  SOURCES ${ALOOP_TEST_DIR}/test_render.cpp
  LIBS aloop telvo_classes_testing
  TIMEOUT 180)

# The audio loop's owner: the command queue and the detection queue are the real ones.
tvo_add_test(NAME aloop_main_tests
  SOURCES ${ALOOP_TEST_DIR}/test_aloop_main.cpp
  LIBS aloop tvo_platform telvo_classes_testing
  IPCNS
  PROGRAM_PRIORITY
  TIMEOUT 180)
target_include_directories(aloop_main_tests PRIVATE ${ALOOP_TEST_DIR})
set_tests_properties(aloop_main_tests PROPERTIES RUN_SERIAL TRUE) # timed, see above

# The AC-3 decoder for trigger detection: its PCM against a52dec's, its notices on the real
# detection queue (hence an IPC namespace of its own), the frame gathering and its drivers.
if(NOT TVO_SANITIZE)
  target_link_libraries(aloop_asan PUBLIC ${SPLICER_ALOOP_AC3_LIBS})
endif()
tvo_add_test(NAME aloop_ac3_decode_tests
  SOURCES ${ALOOP_TEST_DIR}/test_ac3_decode.cpp
  LIBS aloop
  IPCNS
  TIMEOUT 120)
target_include_directories(aloop_ac3_decode_tests PRIVATE ${ALOOP_TEST_DIR})
