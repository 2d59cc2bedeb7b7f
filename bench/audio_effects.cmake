# Audio effects of spotd's output: generating a 32-tone DTMF sequence from sox-made tone files,
# and applying effects to one 10 ms buffer of 8 channels.
tvo_add_bench(NAME audio_effects_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/audio_effects_bench.cpp
  LIBS spotd_audio_effects)
