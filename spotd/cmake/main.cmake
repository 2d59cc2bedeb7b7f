# The program spotd (start-up and shutdown) and its end-to-end tests on the simulated board.
set(SPOTD_MAIN_DIR ${CMAKE_CURRENT_LIST_DIR}/..)
# The audio loop: the loop's owner with spotd's primary/secondary playback (spotd_playback);
# `aloop` here would give it splicer's loop playback, which serves splicer's mode only.
set(SPOTD_AUDIO_LOOP_LIB spotd_playback)
add_executable(spotd ${SPOTD_MAIN_DIR}/spotd_main.cpp)
target_include_directories(spotd PRIVATE ${SPOTD_MAIN_DIR})
target_link_libraries(spotd PRIVATE splicer_loop_startup ${SPOTD_AUDIO_LOOP_LIB} spotd_policy_mgr spotd_trace_cfg
  splicer_vloop splicer_display telvo_classes tvo_omx tvo_platform tvo_board_builtin dmaxfer_builtin sdirx_builtin PkgConfig::LOG4C
  Threads::Threads rt)
# The engine's components and renderers call each other and the main task: linked together.
target_link_libraries(spotd PRIVATE
  "$<LINK_GROUP:RESCAN,player3_main_task,player3_tsparse,player3_dec_comps,player3_scaler,player3_auddec,player3_av_render,player3_aud_render,player3_subh>")

if(TVO_BUILD_TESTS)
  # Start-up, signals and the teardown's order on a simulated board; each case a few seconds.
  tvo_add_test(NAME spotd_main_tests
    SOURCES ${SPOTD_MAIN_DIR}/tests/test_spotd_main.cpp
    LIBS tvo_platform rt
    IPCNS
    TIMEOUT 600)
  add_dependencies(spotd_main_tests spotd)
  target_compile_definitions(spotd_main_tests PRIVATE SPOTD_BIN="$<TARGET_FILE:spotd>")
endif()
