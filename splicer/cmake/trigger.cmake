# Trigger detection: configuration, fixed-point FFT, level estimator, audio fingerprints.
set(SPLICER_TRIGGER_DIR ${CMAKE_CURRENT_LIST_DIR}/../trigger)
set(SPLICER_TRIGGER_SOURCES
  ${SPLICER_TRIGGER_DIR}/trigger_config.cpp
  ${SPLICER_TRIGGER_DIR}/fxp_fft.cpp
  ${SPLICER_TRIGGER_DIR}/gain_estimator.cpp
  ${SPLICER_TRIGGER_DIR}/audio_fingerprint.cpp
  ${SPLICER_TRIGGER_DIR}/afp_signature.cpp
  ${SPLICER_TRIGGER_DIR}/afp_end_track.cpp
  ${SPLICER_TRIGGER_DIR}/afp_log.cpp)
add_library(splicer_trigger STATIC ${SPLICER_TRIGGER_SOURCES})
target_include_directories(splicer_trigger PUBLIC ${SPLICER_TRIGGER_DIR})
target_link_libraries(splicer_trigger PUBLIC telvo_classes)

if(TVO_BUILD_TESTS)
  include(${SPLICER_TRIGGER_DIR}/tests/trigger_tests.cmake)
endif()
