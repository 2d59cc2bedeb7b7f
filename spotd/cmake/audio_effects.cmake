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

# The WAV reader fed with arbitrary files; its source is compiled into the target so that the
# sanitizers see every byte it touches. Built by scripts/fuzz.sh (clang, separate build dir).
if(TVO_BUILD_FUZZ)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    set(WAV_FUZZ_FLAGS -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_executable(wav_reader_fuzz ${CMAKE_CURRENT_LIST_DIR}/../fuzz/wav_reader_fuzz.cpp
      ${CMAKE_CURRENT_LIST_DIR}/../wav_reader.cpp)
    target_include_directories(wav_reader_fuzz PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
    target_compile_options(wav_reader_fuzz PRIVATE ${WAV_FUZZ_FLAGS})
    target_link_options(wav_reader_fuzz PRIVATE ${WAV_FUZZ_FLAGS})
    set_target_properties(wav_reader_fuzz PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  else()
    message(WARNING "TVO_BUILD_FUZZ needs clang: wav_reader_fuzz is not built with ${CMAKE_CXX_COMPILER_ID}")
  endif()
endif()
