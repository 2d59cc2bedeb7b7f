# The engine's audio render (library player3_aud_render): the decoders' PCM tracks into the
# audio loop's player pipe, through the loop's own pipe and format converter. Programs link it
# in place of the test double of tests/component_doubles.cpp.
add_library(player3_aud_render STATIC ${CMAKE_CURRENT_LIST_DIR}/../spotd_aud_render.cpp)
target_include_directories(player3_aud_render PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(player3_aud_render PUBLIC aloop_core player3_bufq telvo_classes Threads::Threads)

# The render on its real queue and thread, fed through real buffer queues, read back from a
# real player pipe (IPC namespace: fixed queue names). The loop's owner comes with a playback:
# splicer's, as the test builds no loop.
tvo_add_test(NAME player3_aud_render_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/test_aud_render.cpp
  LIBS player3_aud_render aloop telvo_classes_testing
  IPCNS
  TIMEOUT 300)
if(TARGET player3_aud_render_tests)
  target_include_directories(player3_aud_render_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../tests)
endif()
