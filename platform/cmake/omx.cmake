# The OpenMAX IL core of the simulated board (library tvo_omx): the core, the component base
# with the IL state machine, and the component models (omx_components.cpp lists them).
set(TVO_OMX_DIR ${CMAKE_CURRENT_LIST_DIR}/../omx)
add_library(tvo_omx STATIC
  ${TVO_OMX_DIR}/omx_core.cpp
  ${TVO_OMX_DIR}/omx_component.cpp
  ${TVO_OMX_DIR}/omx_components.cpp
  ${TVO_OMX_DIR}/vfcc_capture.cpp)
target_include_directories(tvo_omx PUBLIC ${TVO_OMX_DIR})
target_link_libraries(tvo_omx PUBLIC tvo_platform Threads::Threads)
# What OMX_Deinit answers, from the board description (omx_deinit_result=): part of tvo_platform,
# which reads the description.
target_sources(tvo_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../tvo_omx_deinit.cpp)

tvo_add_test(NAME omx_core_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/test_omx_core.cpp
  LIBS tvo_omx
  PROGRAM_PRIORITY
  TIMEOUT 60)
