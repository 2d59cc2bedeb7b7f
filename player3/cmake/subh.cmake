# Subtitle burn-in: subtitles of a played ad shown as one-image sequences of the overlay daemon.
add_library(player3_subh STATIC ${CMAKE_CURRENT_LIST_DIR}/../spotd_subh.cpp)
target_include_directories(player3_subh PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(player3_subh PUBLIC telvo_classes tvo_platform rt)

# Runs in an IPC namespace: the test reads the overlay daemon's fixed queue as the daemon would.
tvo_add_test(NAME player3_subh_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/test_subh.cpp
  LIBS player3_subh telvo_classes_testing
  IPCNS
  TIMEOUT 120)

# The meta-file reader fed with arbitrary files; its source is compiled into the target so that
# the sanitizers see every byte it touches. Built by scripts/fuzz.sh (clang, separate build dir).
if(TVO_BUILD_FUZZ)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    set(SUBH_FUZZ_FLAGS -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_executable(subh_meta_fuzz ${CMAKE_CURRENT_LIST_DIR}/../fuzz/subh_meta_fuzz.cpp
      ${CMAKE_CURRENT_LIST_DIR}/../spotd_subh.cpp)
    target_include_directories(subh_meta_fuzz PRIVATE ${CMAKE_CURRENT_LIST_DIR}/.. ${CMAKE_SOURCE_DIR}/telvo_classes/testing)
    target_compile_options(subh_meta_fuzz PRIVATE ${SUBH_FUZZ_FLAGS})
    target_link_options(subh_meta_fuzz PRIVATE ${SUBH_FUZZ_FLAGS})
    target_link_libraries(subh_meta_fuzz PRIVATE telvo_classes)
    set_target_properties(subh_meta_fuzz PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  else()
    message(WARNING "TVO_BUILD_FUZZ needs clang: subh_meta_fuzz is not built with ${CMAKE_CXX_COMPILER_ID}")
  endif()
endif()
