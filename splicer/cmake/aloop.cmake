# Audio loop (library aloop): the audio pipes, the AC-3 burst helpers, the audio buffer
# format converter, the detection notice of audio buffers, the capture with its level monitor,
# the render, the output clock compensation, the playback and the loop's owner.
set(SPLICER_ALOOP_DIR ${CMAKE_CURRENT_LIST_DIR}/../aloop_pcm_plus_ac3)
find_package(Boost REQUIRED)
# The pipes and what they need: also compiled whole into the fuzz target.
set(SPLICER_ALOOP_PIPE_SOURCES
  ${SPLICER_ALOOP_DIR}/ac3_burst.cpp
  ${SPLICER_ALOOP_DIR}/audio_pipe.cpp
  ${SPLICER_ALOOP_DIR}/audio_pipe_ac3.cpp)
set(SPLICER_ALOOP_SOURCES
  ${SPLICER_ALOOP_PIPE_SOURCES}
  ${SPLICER_ALOOP_DIR}/audio_buffer_format_converter.cpp
  ${SPLICER_ALOOP_DIR}/aud_new_buf.cpp
  ${SPLICER_ALOOP_DIR}/aud_render.cpp
  ${SPLICER_ALOOP_DIR}/audio_compensation.cpp
  ${SPLICER_ALOOP_DIR}/aloop_burst_check.cpp
  ${SPLICER_ALOOP_DIR}/aloop_main.cpp
  ${SPLICER_ALOOP_DIR}/aloop_capture.cpp
  ${SPLICER_ALOOP_DIR}/audio_monitor.cpp)
# The AC-3 decoder that feeds trigger detection: the decoding layer over liba52 (Debian's
# package; its headers under a52dec/) and the decoder thread.
set(SPLICER_ALOOP_AC3_DECODE_SOURCES ${SPLICER_ALOOP_DIR}/ac3_decode.cpp)
set(SPLICER_ALOOP_AC3_LIBS a52)
list(APPEND SPLICER_ALOOP_SOURCES ${SPLICER_ALOOP_AC3_DECODE_SOURCES} ${SPLICER_ALOOP_DIR}/ac3_decoder_interface.cpp)
# aloop_core: the loop without a playback; the owner builds the playback that the program links
# (aloop_playback.h): splicer's in aloop below, spotd's in spotd_playback (spotd/cmake/playback.cmake).
add_library(aloop_core STATIC ${SPLICER_ALOOP_SOURCES})
target_include_directories(aloop_core PUBLIC ${SPLICER_ALOOP_DIR})
target_link_libraries(aloop_core PUBLIC player3_records telvo_classes Boost::headers Threads::Threads rt)
# The capture and the render drive ALSA; the capture's level monitor keeps the network level
# estimator of trigger detection (splicer_trigger needs nothing of the audio loop).
pkg_check_modules(ALOOP_ALSA REQUIRED IMPORTED_TARGET alsa)
set(SPLICER_ALOOP_CAPTURE_LIBS PkgConfig::ALOOP_ALSA splicer_trigger)
target_link_libraries(aloop_core PUBLIC ${SPLICER_ALOOP_CAPTURE_LIBS})
target_link_libraries(aloop_core PUBLIC ${SPLICER_ALOOP_AC3_LIBS})
# The loop's owner starts trigger detection, and the trigger task reads the capture's level
# monitor and notices: aloop -> splicer_afp_detect -> splicer_trigger_task -> aloop is a cycle
# of static libraries, which CMake repeats on the link line.
target_link_libraries(aloop_core PUBLIC splicer_afp_detect)
# splicer's audio loop: the core with the loop playback.
add_library(aloop STATIC ${SPLICER_ALOOP_DIR}/audio_playback_main.cpp)
target_link_libraries(aloop PUBLIC aloop_core)

if(TVO_BUILD_TESTS)
  include(${SPLICER_ALOOP_DIR}/tests/aloop_tests.cmake)
endif()

# The AC-3 pipe fed with arbitrary AES3 audio. The pipe's own sources are compiled into the
# target so that the sanitizers see every byte it touches. Built by scripts/fuzz.sh (clang,
# separate build dir).
if(TVO_BUILD_FUZZ)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_executable(ac3_pipe_fuzz ${SPLICER_ALOOP_DIR}/fuzz/ac3_pipe_fuzz.cpp ${SPLICER_ALOOP_PIPE_SOURCES})
    target_include_directories(ac3_pipe_fuzz PRIVATE ${SPLICER_ALOOP_DIR})
    set(ALOOP_FUZZ_FLAGS -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_compile_options(ac3_pipe_fuzz PRIVATE ${ALOOP_FUZZ_FLAGS})
    target_link_options(ac3_pipe_fuzz PRIVATE ${ALOOP_FUZZ_FLAGS})
    target_link_libraries(ac3_pipe_fuzz PRIVATE player3_records telvo_classes Boost::headers Threads::Threads rt)
    set_target_properties(ac3_pipe_fuzz PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  else()
    message(WARNING "TVO_BUILD_FUZZ needs clang: ac3_pipe_fuzz is not built with ${CMAKE_CXX_COMPILER_ID}")
  endif()
endif()

# The AC-3 pipe and the decode loop behind it fed with arbitrary AES3 audio; the decoding
# layer is compiled into the target, liba52 is the system's.
if(TVO_BUILD_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_executable(ac3_decode_fuzz ${SPLICER_ALOOP_DIR}/fuzz/ac3_decode_fuzz.cpp ${SPLICER_ALOOP_PIPE_SOURCES}
    ${SPLICER_ALOOP_AC3_DECODE_SOURCES})
  target_include_directories(ac3_decode_fuzz PRIVATE ${SPLICER_ALOOP_DIR})
  target_compile_options(ac3_decode_fuzz PRIVATE ${ALOOP_FUZZ_FLAGS})
  target_link_options(ac3_decode_fuzz PRIVATE ${ALOOP_FUZZ_FLAGS})
  target_link_libraries(ac3_decode_fuzz PRIVATE player3_records telvo_classes Boost::headers Threads::Threads rt
    ${SPLICER_ALOOP_AC3_LIBS})
  set_target_properties(ac3_decode_fuzz PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endif()
