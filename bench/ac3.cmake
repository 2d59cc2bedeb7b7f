# AC-3 decoding for detection: the AC-3 pipe, the decode loop and the PCM ring, against the a52dec
# program on the same file.
tvo_add_bench(NAME ac3_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ac3_bench.cpp
  LIBS aloop)
if(TARGET ac3_bench)
  target_include_directories(ac3_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../splicer/aloop_pcm_plus_ac3/tests)
endif()
