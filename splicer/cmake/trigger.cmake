# Trigger detection: configuration, fixed-point FFT, level estimator, audio fingerprints,
# audio history and residual.
include(${CMAKE_SOURCE_DIR}/cmake/KissfftInt32.cmake)
set(SPLICER_TRIGGER_DIR ${CMAKE_CURRENT_LIST_DIR}/../trigger)
set(SPLICER_TRIGGER_SOURCES
  ${SPLICER_TRIGGER_DIR}/trigger_config.cpp
  ${SPLICER_TRIGGER_DIR}/fxp_fft.cpp
  ${SPLICER_TRIGGER_DIR}/gain_estimator.cpp
  ${SPLICER_TRIGGER_DIR}/audio_fingerprint.cpp
  ${SPLICER_TRIGGER_DIR}/afp_signature.cpp
  ${SPLICER_TRIGGER_DIR}/afp_end_track.cpp
  ${SPLICER_TRIGGER_DIR}/afp_log.cpp
  ${SPLICER_TRIGGER_DIR}/psycho_model.cpp
  ${SPLICER_TRIGGER_DIR}/aud_history.cpp)
add_library(splicer_trigger STATIC ${SPLICER_TRIGGER_SOURCES})
target_include_directories(splicer_trigger PUBLIC ${SPLICER_TRIGGER_DIR})
target_link_libraries(splicer_trigger PUBLIC telvo_classes)

# The trigger task and its queue protocol. It reads the network level of the audio capture and
# the notices' announced spans, and the audio loop starts it: the two libraries need each
# other (a cycle CMake resolves for static libraries).
add_library(splicer_trigger_task STATIC
  ${SPLICER_TRIGGER_DIR}/trigger_task.cpp
  ${SPLICER_TRIGGER_DIR}/trigger_verify.cpp
  ${SPLICER_TRIGGER_DIR}/awm_detect.cpp
  ${SPLICER_TRIGGER_DIR}/vfp_detect.cpp)
target_include_directories(splicer_trigger_task PUBLIC ${SPLICER_TRIGGER_DIR})
target_link_libraries(splicer_trigger_task PUBLIC splicer_trigger aloop_core telvo_classes Threads::Threads rt)
# The watermark detector's FFT: kissfft's int32_t build only (its FIXED_POINT stays private).
target_link_libraries(splicer_trigger_task PRIVATE kissfft_int32)

# The AFP detector with its play table (uthash, header only).
add_library(splicer_afp_detect STATIC ${SPLICER_TRIGGER_DIR}/afp_detect.cpp)
target_include_directories(splicer_afp_detect PUBLIC ${SPLICER_TRIGGER_DIR})
target_link_libraries(splicer_afp_detect PUBLIC splicer_trigger_task splicer_trigger)

if(TVO_BUILD_TESTS)
  include(${SPLICER_TRIGGER_DIR}/tests/trigger_tests.cmake)
endif()
