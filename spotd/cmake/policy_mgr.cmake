# The playout policy manager (library spotd_policy_mgr): timed scheduling commands into the
# engine's main task, rescue clips, late starts by seeking in the TS file.
add_library(spotd_policy_mgr STATIC ${CMAKE_CURRENT_LIST_DIR}/../spotd_policy_mgr.cpp)
target_include_directories(spotd_policy_mgr PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(spotd_policy_mgr PUBLIC player3_main_task player3_rescue telvo_classes rt Threads::Threads)

# The TS file seek comes from its own fragment, which may be read after this one: it is linked
# once every fragment of the folder has been read, when there is one.
function(spotd_policy_mgr_link_seek)
  if(TARGET spotd_ts_seek)
    target_link_libraries(spotd_policy_mgr PUBLIC spotd_ts_seek)
  endif()
endfunction()
cmake_language(DEFER CALL spotd_policy_mgr_link_seek)

# The tests link a double of the seek (tests/ts_seek_double.cpp), which answers from a table.
# Both run in an IPC namespace: the manager's queue and the main task's are fixed names.
# The main task is a reader of its queue here...
tvo_add_test(NAME spotd_policy_mgr_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/test_policy_mgr.cpp
          ${CMAKE_CURRENT_LIST_DIR}/../tests/ts_seek_double.cpp
          ${CMAKE_CURRENT_LIST_DIR}/../tests/main_task_send_double.cpp
  LIBS spotd_policy_mgr telvo_classes_testing
  IPCNS
  PROGRAM_PRIORITY
  TIMEOUT 180)
# ... and the engine's own main task (with its components' doubles) here.
tvo_add_test(NAME spotd_policy_mgr_engine_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/test_policy_mgr_engine.cpp
          ${CMAKE_CURRENT_LIST_DIR}/../tests/ts_seek_double.cpp
          ${CMAKE_SOURCE_DIR}/player3/tests/component_doubles.cpp
          ${CMAKE_SOURCE_DIR}/player3/tests/decoder_doubles.cpp
          ${CMAKE_SOURCE_DIR}/player3/tests/ts_parse_double.cpp
  LIBS spotd_policy_mgr player3_main_task player3_ts_clips telvo_classes_testing
  IPCNS
  TIMEOUT 180)
foreach(t spotd_policy_mgr_tests spotd_policy_mgr_engine_tests)
  if(TARGET ${t})
    target_include_directories(${t} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../tests ${CMAKE_SOURCE_DIR}/player3/tests)
  endif()
endforeach()
