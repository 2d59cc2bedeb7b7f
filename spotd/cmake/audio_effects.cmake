# Audio effects of the output (library spotd_audio_effects): DTMF tone sequences read from WAV
# tone files, and fades, scheduled on the playback's clock.
add_library(spotd_audio_effects STATIC
  ${CMAKE_CURRENT_LIST_DIR}/../wav_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../audio_mixer_dtmf.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../audio_mixer_fade.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../audio_effects.cpp)
target_include_directories(spotd_audio_effects PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(spotd_audio_effects PUBLIC telvo_classes tvo_platform)
