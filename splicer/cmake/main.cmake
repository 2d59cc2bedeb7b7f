# The program splicer (start-up and shutdown) and its end-to-end tests on the simulated board.
set(SPLICER_MAIN_DIR ${CMAKE_CURRENT_LIST_DIR}/../main)
# Start-up pieces splicer shares with spotd (display queues, capture parameters and queue, relay
# states, real-time priority).
add_library(splicer_loop_startup STATIC ${SPLICER_MAIN_DIR}/loop_startup.cpp)
target_include_directories(splicer_loop_startup PUBLIC ${SPLICER_MAIN_DIR})
target_link_libraries(splicer_loop_startup PUBLIC splicer_vloop splicer_display telvo_classes rt)
add_executable(splicer
  ${SPLICER_MAIN_DIR}/splicer_main.cpp
  ${SPLICER_MAIN_DIR}/splicer_fault.cpp)
target_include_directories(splicer PRIVATE ${SPLICER_MAIN_DIR})
target_link_libraries(splicer PRIVATE splicer_loop_startup rova_ird aloop splicer_vloop splicer_display telvo_classes tvo_omx tvo_platform
  tvo_board_builtin dmaxfer_builtin sdirx_builtin PkgConfig::LOG4C Threads::Threads rt)
# The media player engine with its real components and renderers. The main task calls the
# components, and the TS parse, the scaler and the renderers call the main task back: the
# linker takes them together.
target_link_libraries(splicer PRIVATE
  "$<LINK_GROUP:RESCAN,player3_main_task,player3_tsparse,player3_dec_comps,player3_scaler,player3_auddec,player3_av_render,player3_aud_render,player3_subh>")

if(TVO_BUILD_TESTS)
  foreach(t delay recovery audio)
    tvo_add_test(NAME splicer_e2e_${t}_tests
      SOURCES ${SPLICER_MAIN_DIR}/tests/test_e2e_${t}.cpp
      LIBS tvo_platform telvo_classes_testing rt
      IPCNS
      TIMEOUT 180)
    add_dependencies(splicer_e2e_${t}_tests splicer)
    target_compile_definitions(splicer_e2e_${t}_tests PRIVATE SPLICER_BIN="$<TARGET_FILE:splicer>")
  endforeach()
  # The sound's lag is checked to a few milliseconds against the picture's: it runs alone, as the
  # program runs alone on its board.
  set_tests_properties(splicer_e2e_audio_tests PROPERTIES RUN_SERIAL TRUE)

  # The TS-over-UDP input: the stream from tvo_ts_sender, the bus into the real rbus_fifo_dr.
  # Bursts are timed to 20 ms on air: alone too.
  tvo_add_test(NAME splicer_e2e_ip_tests
    SOURCES ${SPLICER_MAIN_DIR}/tests/test_e2e_ip.cpp
    LIBS tvo_platform rovabus telvo_classes_testing rt
    IPCNS
    TIMEOUT 300)
  add_dependencies(splicer_e2e_ip_tests splicer tvo_ts_sender rbus_fifo_dr)
  target_include_directories(splicer_e2e_ip_tests PRIVATE ${CMAKE_SOURCE_DIR}/rovabus/rovabus_v4/rovabus_base/src)
  target_compile_definitions(splicer_e2e_ip_tests PRIVATE SPLICER_BIN="$<TARGET_FILE:splicer>"
    TS_SENDER_BIN="$<TARGET_FILE:tvo_ts_sender>" RBUS_FIFO_DR_PATH="$<TARGET_FILE:rbus_fifo_dr>")
  set_tests_properties(splicer_e2e_ip_tests PROPERTIES RUN_SERIAL TRUE)

  # One splice through the real engine: the ad airs from the splice time on; timed, alone.
  tvo_add_test(NAME splicer_e2e_splice_tests
    SOURCES ${SPLICER_MAIN_DIR}/tests/test_e2e_splice.cpp
    LIBS tvo_platform player3_ts_clips telvo_classes_testing rt
    IPCNS
    TIMEOUT 600)
  add_dependencies(splicer_e2e_splice_tests splicer)
  target_compile_definitions(splicer_e2e_splice_tests PRIVATE SPLICER_BIN="$<TARGET_FILE:splicer>")
  set_tests_properties(splicer_e2e_splice_tests PROPERTIES RUN_SERIAL TRUE)

  # A splice decided by trigger detection: the promo in the captured sound, the ad on air from the
  # frame carrying the promo's first sample; timed, alone.
  tvo_add_test(NAME splicer_e2e_trigger_tests
    SOURCES ${SPLICER_MAIN_DIR}/tests/test_e2e_trigger.cpp
    LIBS tvo_platform player3_ts_clips splicer_trigger_test_support telvo_classes_testing rt
    IPCNS
    TIMEOUT 600)
  add_dependencies(splicer_e2e_trigger_tests splicer)
  target_compile_definitions(splicer_e2e_trigger_tests PRIVATE SPLICER_BIN="$<TARGET_FILE:splicer>")
  set_tests_properties(splicer_e2e_trigger_tests PROPERTIES RUN_SERIAL TRUE)

  tvo_add_test(NAME splicer_fault_tests
    SOURCES ${SPLICER_MAIN_DIR}/tests/test_fault.cpp ${SPLICER_MAIN_DIR}/splicer_fault.cpp
    LIBS telvo_classes
    TIMEOUT 60)
  target_include_directories(splicer_fault_tests PRIVATE ${SPLICER_MAIN_DIR})
endif()
