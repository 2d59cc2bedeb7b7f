# spotd's audio output (library spotd_playback): the audio loop's owner and pieces (aloop_core)
# with spotd's primary/secondary playback, fades and DTMF tones through the audio effects.
add_library(spotd_playback STATIC ${CMAKE_CURRENT_LIST_DIR}/../spotd_audio_playback.cpp)
target_include_directories(spotd_playback PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(spotd_playback PUBLIC aloop_core spotd_audio_effects telvo_classes Threads::Threads rt)

# On the board's sound card with the real pipes and the real command queue (IPC namespace of
# its own): priming and the late start, the live windows, the switch fades and DTMF tones on
# the recorded output (numpy), the faults of the balance, the loop flag and the trim.
tvo_add_test(NAME spotd_playback_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/test_audio_playback.cpp
  LIBS spotd_playback tvo_platform telvo_classes_testing
  IPCNS
  PROGRAM_PRIORITY
  TIMEOUT 300)
if(TARGET spotd_playback_tests)
  target_include_directories(spotd_playback_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../../splicer/aloop_pcm_plus_ac3/tests)
  # timed to a few milliseconds: alone, as the program runs alone on its board
  set_tests_properties(spotd_playback_tests PROPERTIES RUN_SERIAL TRUE)
endif()
