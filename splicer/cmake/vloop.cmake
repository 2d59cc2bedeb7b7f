# Live capture of the loop player (library splicer_vloop): the capture component client
# (OMXCapture), the capture input detection and the capture task (VLoopCapture).
set(SPLICER_VLOOP_DIR ${CMAKE_CURRENT_LIST_DIR}/../vloop)
add_library(splicer_vloop STATIC
  ${SPLICER_VLOOP_DIR}/tvo_omx_cap_com.cpp
  ${SPLICER_VLOOP_DIR}/j6_v4l2_capture.cpp
  ${SPLICER_VLOOP_DIR}/omx_capture.cpp
  ${SPLICER_VLOOP_DIR}/vloop_capture.cpp)
target_include_directories(splicer_vloop PUBLIC ${SPLICER_VLOOP_DIR})
target_link_libraries(splicer_vloop PUBLIC splicer_display telvo_classes tvo_omx tvo_platform Threads::Threads rt
                      player3_omx_err)

tvo_add_test(NAME vloop_detect_tests
  SOURCES ${SPLICER_VLOOP_DIR}/tests/test_autodetect.cpp
  LIBS splicer_vloop
  TIMEOUT 60)

tvo_add_test(NAME vloop_omx_capture_tests
  SOURCES ${SPLICER_VLOOP_DIR}/tests/test_omx_capture.cpp
  LIBS splicer_vloop
  IPCNS
  PROGRAM_PRIORITY
  TIMEOUT 60)

if(TARGET dmaxfer_builtin)
  tvo_add_test(NAME vloop_capture_tests
    SOURCES ${SPLICER_VLOOP_DIR}/tests/test_vloop_capture.cpp
    LIBS splicer_vloop dmaxfer_builtin
    IPCNS
    PROGRAM_PRIORITY
    TIMEOUT 120)
endif()
