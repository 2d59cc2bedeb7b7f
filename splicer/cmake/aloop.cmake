# Audio loop (library aloop): the audio pipes, the AC-3 burst helpers, the audio buffer
# format converter and the detection notice of audio buffers.
set(SPLICER_ALOOP_DIR ${CMAKE_CURRENT_LIST_DIR}/../aloop_pcm_plus_ac3)
find_package(Boost REQUIRED)
set(SPLICER_ALOOP_SOURCES
  ${SPLICER_ALOOP_DIR}/ac3_burst.cpp
  ${SPLICER_ALOOP_DIR}/audio_pipe.cpp
  ${SPLICER_ALOOP_DIR}/audio_pipe_ac3.cpp
  ${SPLICER_ALOOP_DIR}/audio_buffer_format_converter.cpp
  ${SPLICER_ALOOP_DIR}/aud_new_buf.cpp)
add_library(aloop STATIC ${SPLICER_ALOOP_SOURCES})
target_include_directories(aloop PUBLIC ${SPLICER_ALOOP_DIR})
target_link_libraries(aloop PUBLIC player3_records telvo_classes Boost::headers Threads::Threads rt)

if(TVO_BUILD_TESTS)
  include(${SPLICER_ALOOP_DIR}/tests/aloop_tests.cmake)
endif()
