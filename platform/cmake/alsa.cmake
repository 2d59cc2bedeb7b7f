# The sound card of the simulated board: the ALSA PCM plugin libasound_module_pcm_tvo.so, which
# alsa-lib loads through the board's ALSA configuration, and the board's side (part of
# tvo_platform): the configuration writer and the WAV helpers.
pkg_check_modules(ALSA REQUIRED IMPORTED_TARGET alsa)

add_library(asound_module_pcm_tvo MODULE
  ${CMAKE_CURRENT_LIST_DIR}/../tvo_alsa_pcm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../tvo_wav.cpp)
set_target_properties(asound_module_pcm_tvo PROPERTIES
  PREFIX "lib"
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)
target_include_directories(asound_module_pcm_tvo PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(asound_module_pcm_tvo PRIVATE PkgConfig::ALSA Threads::Threads)
# nodelete: alsa-lib unloads a plugin when its last PCM closes; the card's state (control file
# position, recordings, the input's clock) must outlive a close and reopen in the process.
target_link_options(asound_module_pcm_tvo PRIVATE -Wl,-z,nodelete -Wl,--no-undefined
  -Wl,--version-script=${CMAKE_CURRENT_LIST_DIR}/../tvo_alsa_pcm.map)
set_target_properties(asound_module_pcm_tvo PROPERTIES LINK_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/../tvo_alsa_pcm.map)
# alsa-lib loads the plugin into any ALSA program (aplay, arecord): in a sanitizer tree it stays
# uninstrumented, as a sanitizer runtime must come first in a process and those programs have none.
if(TVO_SANITIZE)
  target_compile_options(asound_module_pcm_tvo PRIVATE -fno-sanitize=all)
  target_link_options(asound_module_pcm_tvo PRIVATE -fno-sanitize=all)
endif()

target_sources(tvo_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/../tvo_alsa_conf.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../tvo_wav.cpp)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/../tvo_alsa_conf.cpp PROPERTIES
  COMPILE_DEFINITIONS "TVO_ALSA_PLUGIN_PATH=\"$<TARGET_FILE:asound_module_pcm_tvo>\"")
# A program of the board opens its card from the first run: build the plugin with the platform.
add_dependencies(tvo_platform asound_module_pcm_tvo)

if(TVO_BUILD_TESTS)
  tvo_add_test(NAME alsa_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/test_alsa.cpp
    LIBS tvo_platform PkgConfig::ALSA
    TIMEOUT 120)
  target_include_directories(alsa_tests PRIVATE ${CMAKE_SOURCE_DIR}/telvo_classes/testing)
endif()
