# Graphics planes of the simulated board: the framebuffer device model (/dev/fb0 ... /dev/fb2
# with their plane switches), the portable copy and fill routines, part of tvo_platform.
target_sources(tvo_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/../tvo_fbdev.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../tvo_neon.cpp)

# A program (or test) that links this has the planes registered from its start.
add_library(tvo_fbdev_builtin INTERFACE)
target_sources(tvo_fbdev_builtin INTERFACE ${CMAKE_CURRENT_LIST_DIR}/../tvo_fbdev_builtin.cpp)
target_link_libraries(tvo_fbdev_builtin INTERFACE tvo_platform)

# tvo-fbdump: a plane, or a recorded frame, as a PNG.
add_executable(tvo-fbdump ${CMAKE_CURRENT_LIST_DIR}/../tools/tvo_fbdump.cpp)
target_link_libraries(tvo-fbdump PRIVATE tvo_platform)

tvo_add_test(NAME fbdev_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/test_fbdev.cpp
  LIBS tvo_platform
  TIMEOUT 60)
if(TVO_BUILD_TESTS)
  # A program with the planes registered from its start, for the boot tests of fbdev_tests.
  add_executable(fbdev_boot_probe ${CMAKE_CURRENT_LIST_DIR}/../tests/fbdev_boot_probe.cpp)
  target_link_libraries(fbdev_boot_probe PRIVATE tvo_fbdev_builtin)
  add_dependencies(fbdev_tests fbdev_boot_probe)
  target_compile_definitions(fbdev_tests PRIVATE FBDEV_BOOT_PROBE="$<TARGET_FILE:fbdev_boot_probe>")
endif()
