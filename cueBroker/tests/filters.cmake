# Tests of the filters, on the real dispatcher and "/com.telvo.rova.gel" in an IPC namespace of
# their own. Timers set by the filters are seen through a wrapper of getTimerSubscription.
if(NOT TVO_BUILD_TESTS)
  return()
endif()

tvo_add_test(NAME cueBroker_filters_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/filters_test.cpp
  LIBS cueBroker telvo_classes_testing
  IPCNS
  TIMEOUT 120)
target_link_options(cueBroker_filters_test PRIVATE
  "LINKER:--wrap=_Z20getTimerSubscription9TelvoTimePFvPvPKviES0_")
