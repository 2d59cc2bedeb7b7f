# Audio effects of the output (library spotd_audio_effects): DTMF tone sequences read from WAV
# tone files, and fades, scheduled on the playback's clock.
add_library(spotd_audio_effects STATIC
  ${CMAKE_CURRENT_LIST_DIR}/../wav_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../audio_mixer_dtmf.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../audio_mixer_fade.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../audio_effects.cpp)
target_include_directories(spotd_audio_effects PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(spotd_audio_effects PUBLIC telvo_classes tvo_platform)

# The reader against ffmpeg's decodes of files written by ffmpeg and sox; the mixer, the fader
# and the scheduler on tone files made by sox.
tvo_add_test(NAME spotd_audio_effects_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/test_wav_reader.cpp
          ${CMAKE_CURRENT_LIST_DIR}/../tests/test_audio_effects.cpp
  LIBS spotd_audio_effects telvo_classes_testing
  TIMEOUT 300)
