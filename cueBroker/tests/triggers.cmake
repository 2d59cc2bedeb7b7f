# The triggers on the real dispatcher and queues, with a stand-in for the DTMF detection daemon
# (cueBroker_dtmf_peer, also used by tests of the whole program).
if(NOT TVO_BUILD_TESTS)
  return()
endif()

add_executable(cueBroker_dtmf_peer ${CMAKE_CURRENT_LIST_DIR}/dtmf_peer.cpp)
target_include_directories(cueBroker_dtmf_peer PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(cueBroker_dtmf_peer PRIVATE rt)

tvo_add_test(NAME cueBroker_triggers_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/triggers_test.cpp
  LIBS cueBroker telvo_classes_testing
  IPCNS
  TIMEOUT 120)
add_dependencies(cueBroker_triggers_test cueBroker_dtmf_peer)
target_compile_definitions(cueBroker_triggers_test PRIVATE
  TVO_DTMF_PEER="$<TARGET_FILE:cueBroker_dtmf_peer>"
  TVO_PYTHON3="/usr/bin/python3")
